// Lines of the update descriptor as the window's memo holds them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits at CR LF, and at a lone LF or CR too (descriptors written on other systems); a line end at
// the very end of the text does not start another, empty line.
std::vector<std::string> SplitDescriptorLines(std::string_view text);
