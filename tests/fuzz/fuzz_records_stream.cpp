// The stream's decoder on any bytes: no crash and no undefined behaviour, and
// whatever decodes comes back the same after encoding and decoding again.

#include "connector/Records.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace halyard;

namespace {

template <typename Record>
void roundTrip(const Record& record, std::optional<Record> (*decode)(std::string_view))
{
    const QByteArray text = encode(record);
    const auto again = decode(std::string_view(text.constData(), size_t(text.size())));
    if (!again || !(*again == record)) {
        std::fprintf(stderr, "re-encoded record reads differently: %s\n", text.left(400).constData());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto view = decodeMeshView(text))
        roundTrip(*view, decodeMeshView);
    if (auto receipt = decodeReceipt(text))
        roundTrip(*receipt, decodeReceipt);
    return 0;
}
