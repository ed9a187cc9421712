// The text of the progress line and of the closing summaries: pure functions
// of what was done, so that the layout can be checked for every width.
//
// The line must never be wider than the terminal: a line that wraps cannot be
// redrawn in place with "\r", and each redraw would leave a copy of itself on
// the screen. Columns are counted conservatively (every UTF-8 character from
// U+1100 on as two, every byte that is not UTF-8 as one, as terminals draw a
// replacement), so a line may come out shorter than the room, never longer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bv::cli {

// Columns `s` takes on a terminal, counted as above. `s` holds no control
// characters (it has gone through Printable).
int TextColumns(std::string_view s);

// "512 B", "12.3 KiB", "4.0 MiB", "1.20 GiB": three significant digits.
std::string HumanBytes(std::int64_t bytes);

// "0.42 s", "12.5 s", "75 s": how long a command ran, for its summary.
std::string Seconds(double seconds);

struct ProgressState {
  std::int64_t done = 0;   // bytes done
  std::int64_t total = 0;  // bytes in all; 0 when unknown
  double seconds = 0;      // since the command began
  std::string_view name;   // the file in hand, printable; may be empty
};

// The line for `state` in at most `width - 1` columns (the last column stays
// free: some terminals wrap as soon as it is written). From the most to the
// least needed: the percentage, bytes done of the total, speed, time left, a
// bar, and the file's name with its start cut off ("...s/manual.txt"). What
// does not fit is left out; a width under 2 gives "".
std::string ProgressLine(const ProgressState& state, int width);

}  // namespace bv::cli
