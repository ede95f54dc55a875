# Halyard runs only a `cleat` that carries its Ed25519 signature (`cleat.sig`
# beside the binary). A development build makes its own key pair in the build
# tree on first configure (never committed); a release build passes its key:
#   -DHALYARD_SIGNING_KEY=/path/to/ed25519-private.pem
# The public half is compiled into halyard (generated/CleatPublicKey.h).
find_program(OPENSSL_PROGRAM openssl)
if(NOT OPENSSL_PROGRAM)
  message(FATAL_ERROR "openssl is needed to sign cleat (scripts/bootstrap installs it)")
endif()

set(HALYARD_SIGNING_KEY "" CACHE FILEPATH
  "Ed25519 private key (PEM) that signs cleat; empty: a key pair made in the build tree")

set(_signing_dir ${CMAKE_BINARY_DIR}/signing)
file(MAKE_DIRECTORY ${_signing_dir})
if(HALYARD_SIGNING_KEY)
  if(NOT EXISTS ${HALYARD_SIGNING_KEY})
    message(FATAL_ERROR "HALYARD_SIGNING_KEY: no key at ${HALYARD_SIGNING_KEY}")
  endif()
  set(CLEAT_SIGNING_KEY ${HALYARD_SIGNING_KEY})
else()
  set(CLEAT_SIGNING_KEY ${_signing_dir}/cleat-signing-key.pem)
  if(NOT EXISTS ${CLEAT_SIGNING_KEY})
    execute_process(COMMAND ${OPENSSL_PROGRAM} genpkey -algorithm ed25519 -out ${CLEAT_SIGNING_KEY}
                    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not make the signing key: ${_err}")
    endif()
    file(CHMOD ${CLEAT_SIGNING_KEY} PERMISSIONS OWNER_READ OWNER_WRITE)
    message(STATUS "Made a development key pair for signing cleat in ${_signing_dir}")
  endif()
endif()
# A new key file makes the next build configure again, so halyard and the
# signature never disagree.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CLEAT_SIGNING_KEY})

execute_process(COMMAND ${OPENSSL_PROGRAM} pkey -in ${CLEAT_SIGNING_KEY} -pubout -outform DER
                        -out ${_signing_dir}/cleat-public.der
                RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${CLEAT_SIGNING_KEY} is not a usable private key: ${_err}")
endif()
file(READ ${_signing_dir}/cleat-public.der _der HEX)
string(LENGTH "${_der}" _len)
if(NOT _len EQUAL 88) # 12 bytes of Ed25519 key header + 32 bytes of key
  message(FATAL_ERROR "${CLEAT_SIGNING_KEY} is not an Ed25519 key")
endif()
string(SUBSTRING "${_der}" 24 64 _raw)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " CLEAT_PUBLIC_KEY_BYTES "${_raw}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/CleatPublicKey.h.in ${CMAKE_BINARY_DIR}/generated/CleatPublicKey.h @ONLY)

# Signs the target's file after every link: <file>.sig, the raw signature.
function(halyard_sign_cleat target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${OPENSSL_PROGRAM} pkeyutl -sign -rawin -inkey ${CLEAT_SIGNING_KEY}
            -in $<TARGET_FILE:${target}> -out $<TARGET_FILE:${target}>.sig
    COMMENT "Signing ${target}"
    VERBATIM)
endfunction()
