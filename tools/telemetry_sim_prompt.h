#pragma once

#include <optional>
#include <string>

namespace brantholm {

// The next command line, or nothing once the input has ended. With `prompted`, a person
// at a console is asked with "sim> ", and the read begins only once the prompt and every
// earlier answer are on screen: a console echoes what is typed wherever its cursor
// stands at that moment, and would otherwise write it over the lines still coming out.
std::optional<std::string> askForCommand(bool prompted);

}  // namespace brantholm
