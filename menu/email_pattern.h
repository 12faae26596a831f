// The e-mail check of the account forms: one anchored pattern, matched in
// linear time, with the answers of the pattern applied to the text as 16-bit
// units (case-sensitive, anchored at the two ends of the whole text).
#pragma once

#include <string_view>

namespace menu {

// True when the UTF-8 text is an e-mail address the forms accept. Text that
// is not valid UTF-8 is refused.
bool matches_email_pattern(std::string_view text);

}  // namespace menu
