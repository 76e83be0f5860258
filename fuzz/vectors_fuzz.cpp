// Every input as the self-test's vectors file, and what must hold for any of them:
// - no crash, leak, hang or undefined behaviour (the sanitizers, libFuzzer's timeout);
// - text that is not UTF-8 is no vectors file (the reader refuses it before the replay);
// - the failure count returned is the number of "FAIL" lines written, and the report ends with
//   one summary line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/selftest.hpp"
#include "protocol/utf8.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!Utf8::valid(text)) return 0;
    std::string out;
    const int fails = SelfTest::replay(text, out);
    check(fails >= 0);
    int lines = 0;
    for (std::size_t at = 0; (at = out.find("FAIL  ", at)) != std::string::npos; at += 6)
        if (at == 0 || out[at - 1] == '\n') ++lines;
    check(lines == fails);
    check(out.ends_with(fails == 0 ? " checks)\n" : ")\n"));
    check(out.find(fails == 0 ? "SELFTEST PASS (" : "SELFTEST FAIL (") != std::string::npos);
    return 0;
}
