#pragma once

// The line mode without a display: one JSON call per input line
// {"id","window","origin","command","args","raw_base64"?,"headers"?}, one
// answer line each ({"id","resolve":envelope}, {"id","reject":text} or
// {"id","granted":name}) and event lines {"event","payload"}. The end of
// the input stops the shell (and the backend it started).

#include <istream>
#include <ostream>

namespace velmora::desktop {

struct ApplicationContext;

int run_command_lines(const ApplicationContext& context, std::istream& in, std::ostream& out);

}  // namespace velmora::desktop
