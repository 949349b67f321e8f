// The worksheet XML loader: a file loads or is refused with a message, and what loaded saves
// to a file that loads back to the same.
#include "fuzzapp.h"
#include "sarnws/worksheet.h"

#include <QXmlStreamWriter>

#include <cstdint>

namespace {
QByteArray formatted(sarn::ws::Worksheet &sheet)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    sheet.format(writer);
    return xml;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    static auto *sheet = new sarn::ws::Worksheet;
    static auto *back = new sarn::ws::Worksheet;
    QString error;
    const QByteArray xml =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!sheet->loadXml(xml, error)) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    const QByteArray saved = formatted(*sheet);
    FUZZ_CHECK(back->loadXml(saved, error));
    FUZZ_CHECK(formatted(*back) == saved);
    return 0;
}
