// Both record decoders on the same bytes: the stream's simdjson path and the
// Qt JSON path must accept the same inputs and read them to equal records.

#include "connector/Records.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace halyard;

namespace {

template <typename Record>
void agree(const char* what, const std::optional<Record>& fast, const std::optional<Record>& qt,
           const QByteArray& input)
{
    if (fast.has_value() == qt.has_value() && (!fast || *fast == *qt))
        return;
    std::fprintf(stderr, "%s: stream decoder %s, Qt decoder %s%s\ninput: %s\n", what,
                 fast ? "accepts" : "refuses", qt ? "accepts" : "refuses",
                 fast && qt ? ", values differ" : "", input.left(400).toPercentEncoding(" {}[]:,\"").constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const QByteArray bytes(text.data(), qsizetype(size));
    agree("MeshView", decodeMeshView(text), decodeMeshViewQt(bytes), bytes);
    agree("Receipt", decodeReceipt(text), decodeReceiptQt(bytes), bytes);
    return 0;
}
