#include "app/selftest.hpp"

namespace SelfTest {
std::string vectorsPath() { return TAVREL_VECTORS_PATH; }
std::map<std::string, double> metrics(std::span<const std::uint8_t>) { return {}; }
int run() { return 0; }
}  // namespace SelfTest
