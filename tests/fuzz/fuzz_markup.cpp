// GAP's markup frames, parsed and written into an output block as the worksheet does.
#include "fuzzapp.h"
#include "sarnws/richtext.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QString markup = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    bool ok = false;
    const sarn::ws::rt::Fragment fragment = sarn::ws::rt::parse(markup, &ok);
    FUZZ_CHECK(fragment.count() >= 1);

    sarn::ws::TextDocument doc;
    doc.setLinkProcessor([](const QString &href) { return href; });
    auto *out = new sarn::ws::OutputBlock(0);
    doc.appendBlock(out);
    out->addText(markup, true);
    // No expansion: what is shown is never longer than the markup.
    FUZZ_CHECK(fragment.length() <= markup.size());
    FUZZ_CHECK(out->text().size() <= markup.size());
    return 0;
}
