#pragma once

// The pieces of a trace line that the writers of each system share (trace.cpp): the time stamp,
// the escaping of bytes, the masking of secrets and the output of whole lines. A line's subject
// names what the call acted on ("fd 5" on POSIX, "COM20" on Windows).

#include <cstddef>
#include <string>
#include <string_view>

namespace nr::platform::trace_detail {

// Text as a trace line shows it, between double quotes, every byte escaped as for the bytes
// a call moved (no masking).
std::string Quoted(std::string_view text);

// Writes "nrfw-trace <ms> " followed by text as one whole line.
void EmitLine(std::string_view text);

// Writes "nrfw-trace <ms> <subject>: <head> <bytes>" as one whole line, with the bytes quoted,
// escaped and their secrets masked, also those begun by an earlier call of the same subject and
// call.
void EmitTransfer(std::string_view subject, std::string_view call, std::string_view head,
                  std::string_view bytes);

// Forgets what earlier calls of subject moved: a subject that comes back (a descriptor number
// reused after a close) starts with nothing before it.
void ForgetSubject(std::string_view subject);

} // namespace nr::platform::trace_detail
