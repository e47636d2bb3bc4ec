// TextToInteger against the reference model: the same verdict, the same
// value, and for a rejected text the same message.
#include "tests/fuzz/FuzzCheck.h"

#include "platform/base/Exceptions.h"
#include "server/codeword/TextToInteger.h"

#include <cstddef>
#include <cstdint>
#include <string>

// libFuzzer hands over raw bytes; the text takes exactly size bytes, so embedded zero bytes and a
// missing terminator reach TextToInteger as they are.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const AnsiString text(reinterpret_cast<const char*>(data), size);
    // An empty result means the reference rejects the text; it is computed before the call so that
    // both the accept and reject branches can check against it.
    const auto expected = fuzz::ReferenceInteger(text);
    try {
        const std::int32_t value = TextToInteger(text);
        if (!expected)
            fuzz::Fail("accepted as " + std::to_string(value) + ", the reference rejects it", text);
        if (value != *expected)
            fuzz::Fail(
                "gave " + std::to_string(value) + ", the reference " + std::to_string(*expected),
                text);
    } catch (const EConvertError& error) {
        // A rejection must agree with the reference on both counts: the verdict here and the exact
        // message below. Any exception other than EConvertError escapes the callback and ends the
        // run.
        if (expected)
            fuzz::Fail("rejected, the reference gives " + std::to_string(*expected), text);
        if (error.Message() != fuzz::ReferenceRejection(text))
            fuzz::Fail("rejected with \"" + fuzz::Printable(error.Message())
                    + "\", the reference says \"" + fuzz::Printable(fuzz::ReferenceRejection(text))
                    + "\"",
                text);
    }
    return 0;
}
