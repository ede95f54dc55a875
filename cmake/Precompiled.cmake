# Precompiled headers. Most of the time of compiling one of our small sources
# goes into reading Qt's headers, so each library compiles its header set once,
# and the test and benchmark programs reuse one of two shared sets instead of
# compiling their own. A set that does not fit a user (other macros) is
# ignored by the compiler with a warning, and the headers are read as usual.
option(HALYARD_PCH "Precompile the Qt and standard headers most sources include" ON)

set(HALYARD_PCH_CORE
  <algorithm> <functional> <memory> <optional> <utility> <vector>
  <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo>
  <QtCore/QHash> <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonObject>
  <QtCore/QList> <QtCore/QObject> <QtCore/QPointer> <QtCore/QRegularExpression>
  <QtCore/QSet> <QtCore/QString> <QtCore/QStringList>)
set(HALYARD_PCH_WIDGETS ${HALYARD_PCH_CORE}
  <QtGui/QColor> <QtGui/QFont> <QtGui/QFontMetricsF> <QtGui/QGuiApplication> <QtGui/QImage>
  <QtGui/QKeyEvent> <QtGui/QMouseEvent> <QtGui/QPainter> <QtGui/QPainterPath> <QtGui/QPixmap>
  <QtGui/QScreen> <QtWidgets/QAbstractButton> <QtWidgets/QApplication> <QtWidgets/QBoxLayout>
  <QtWidgets/QLabel> <QtWidgets/QLineEdit> <QtWidgets/QScrollArea> <QtWidgets/QScrollBar>
  <QtWidgets/QWidget>)

# halyard_pch(TARGET CORE|WIDGETS): TARGET compiles that header set.
function(halyard_pch target set)
  if(HALYARD_PCH)
    target_precompile_headers(${target} PRIVATE ${HALYARD_PCH_${set}})
  endif()
endfunction()

# halyard_pch_reuse(TARGET DONOR): TARGET uses the set DONOR compiles.
function(halyard_pch_reuse target donor)
  if(HALYARD_PCH)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

# QtTest defines the folders of each test program on its command line
# (QT_TESTCASE_BUILDDIR, QT_TESTCASE_SOURCEDIR), and the compiler refuses a
# set made under other values: one pair for all, since no test looks its data
# up through them.
if(HALYARD_PCH AND TARGET Qt6::Test)
  set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS
    QT_TESTLIB_LIB "QT_TESTCASE_BUILDDIR=\"${CMAKE_BINARY_DIR}\"" "QT_TESTCASE_SOURCEDIR=\"${PROJECT_SOURCE_DIR}\"")
endif()

# The two sets shared by the test and benchmark programs, with all of QtCore,
# which <QtTest> brings in whole. QtTest itself stays out of the set. Made on
# first use, after src/.
function(_halyard_pch_donor name set)
  if(TARGET ${name})
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Only carries the precompiled headers of the test programs.\n")
  endif()
  add_library(${name} OBJECT ${src})
  if(set STREQUAL "WIDGETS")
    target_link_libraries(${name} PRIVATE halyard_ui Qt6::Test)
  else()
    target_link_libraries(${name} PRIVATE halyard_core Qt6::Test)
  endif()
  target_precompile_headers(${name} PRIVATE ${HALYARD_PCH_${set}} <QtCore/QtCore>)
endfunction()

# halyard_pch_program(TARGET LIBS...): TARGET, a test or benchmark program
# linking LIBS, reuses the shared set that fits what it links.
function(halyard_pch_program target)
  if(NOT HALYARD_PCH)
    return()
  endif()
  if("halyard_ui" IN_LIST ARGN)
    _halyard_pch_donor(halyard_pch_widgets WIDGETS)
    target_precompile_headers(${target} REUSE_FROM halyard_pch_widgets)
  else()
    _halyard_pch_donor(halyard_pch_core CORE)
    target_precompile_headers(${target} REUSE_FROM halyard_pch_core)
  endif()
endfunction()
