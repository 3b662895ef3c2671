#pragma once
// Python's text forms of numbers, times and words, for texts that must read exactly as a Python program
// printed them: f"{x:,.0f}", f"{x:.0%}", str.title(), datetime.isoformat() and shlex.split(). Pure functions
// (the local-time one reads the process's time zone); any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// f"{x:,.{decimals}f}": correctly rounded from the binary value (exact ties to even), thousands grouped with
// commas ("1,234,568", "-1,000.50", "nan", "inf").
std::string grouped_text(double x, int decimals = 0);
// f"{n:,}" of an integer ("-12,345").
std::string grouped_int(int64_t n);
// f"{x:.{decimals}%}": x times 100 in fixed notation, then "%" (0.125 -> "12%", 1.0 -> "100%").
std::string percent_text(double x, int decimals = 0);

// str.title(): the first cased character after a character that is not cased is title-cased, every other
// character lower-cased; "cased" is the Unicode property (digits, apostrophes and Thai are not), so
// "they're 1st" becomes "They'Re 1St". Invalid UTF-8 is replaced first.
std::string py_title(std::string_view s);

// datetime.fromtimestamp(t).isoformat() in this process's time zone, no offset ("2026-03-01T14:05:09.250000");
// the fraction is microseconds rounded half to even, left out when zero, as Python does.
std::string iso_local(double epoch_seconds);
// datetime.fromtimestamp(t, timezone.utc).isoformat(): the same form in UTC followed by "+00:00".
std::string iso_utc(double epoch_seconds);

// shlex.split(text) in POSIX mode: words split on blanks, tabs and line ends; single quotes keep everything
// literally; in double quotes a backslash escapes only '"' and '\'; outside quotes a backslash escapes any
// character; quotes join into their word ('a"b c"' is one word), and "" alone is an empty word. No
// expansion, no comments. Throws std::invalid_argument "No closing quotation" or "No escaped character".
std::vector<std::string> shell_split(std::string_view text);

}  // namespace common
