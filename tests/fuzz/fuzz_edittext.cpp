// Text through the code page and through the edit field: ANSI bytes in,
// the same bytes out, and the characters shown are those of code page 1252.
#include "tests/fuzz/FuzzCheck.h"

#include "platform/base/AnsiCodePage.h"
#include "platform/forms/Edit.h"

#include <QApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

QApplication* g_app = nullptr;
TEdit* g_field = nullptr;
int g_textChanges = 0;

QString ReferenceUnicode(std::string_view ansi)
{
    QString out;
    for (const char c : ansi)
        out.append(
            QChar(static_cast<char16_t>(fuzz::ReferenceCodePage()[static_cast<unsigned char>(c)])));
    return out;
}

// What the code page lacks becomes '?', a surrogate pair being one character.
AnsiString ReferenceAnsi(const std::u16string& units)
{
    static const std::map<char16_t, char> bytes = [] {
        std::map<char16_t, char> result;
        for (int byte = 0; byte < 256; ++byte)
            result.emplace(
                static_cast<char16_t>(fuzz::ReferenceCodePage()[static_cast<std::size_t>(byte)]),
                static_cast<char>(byte));
        return result;
    }();
    AnsiString out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        const bool pair = unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size()
            && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000;
        if (pair) {
            ++i;
            out.push_back('?');
            continue;
        }
        const auto found = bytes.find(unit);
        out.push_back(found == bytes.end() ? '?' : found->second);
    }
    return out;
}

void CheckCodePage(std::string_view bytes)
{
    const QString wide = AnsiToUnicode(bytes);
    if (wide != ReferenceUnicode(bytes))
        fuzz::Fail("AnsiToUnicode differs from code page 1252", bytes);
    if (UnicodeToAnsi(wide) != bytes)
        fuzz::Fail("UnicodeToAnsi(AnsiToUnicode(x)) is not x", bytes);
    if (AnsiToUtf8(bytes) != fuzz::ReferenceUtf8(bytes))
        fuzz::Fail("AnsiToUtf8 differs from code page 1252", bytes);

    // The same bytes read as UTF-16, to reach characters outside the page.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i])
            | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    // Not QString::fromUtf16, which would take a leading U+FEFF as a byte order mark.
    const QString asUtf16(
        reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
    if (UnicodeToAnsi(asUtf16) != ReferenceAnsi(units))
        fuzz::Fail("UnicodeToAnsi of the input as UTF-16 differs from code page 1252", bytes);
}

void CheckField(const AnsiString& bytes)
{
    const AnsiString expected = bytes.substr(0, bytes.find('\0'));
    g_field->SetText(bytes);
    if (g_field->Text() != expected)
        fuzz::Fail("the field gives \"" + fuzz::Printable(g_field->Text()) + "\" back", bytes);
    // What the control shows once the text has reached it: all of it, or
    // the end of a text too long to be seen whole.
    g_field->Commit();
    const std::size_t shown = std::min(expected.size(), TEdit::kShownCharacters);
    if (g_field->text()
        != ReferenceUnicode(std::string_view(expected).substr(expected.size() - shown)))
        fuzz::Fail("the field shows other characters than code page 1252 has", bytes);
    if (g_field->Text() != expected)
        fuzz::Fail("the field's text changed when the control got it", bytes);
    // An equal text must leave the control alone.
    g_textChanges = 0;
    g_field->SetText(expected);
    g_field->Commit();
    if (g_textChanges != 0)
        fuzz::Fail("setting the text shown again changed the field", bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_edittext";
    static char* argv[] = { name, nullptr };
    g_app = new QApplication(argc, argv);
    g_field = new TEdit(nullptr);
    QObject::connect(g_field, &QLineEdit::textChanged, [] { ++g_textChanges; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const AnsiString bytes(reinterpret_cast<const char*>(data), size);
    CheckCodePage(bytes);
    CheckField(bytes);
    return 0;
}
