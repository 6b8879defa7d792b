#pragma once
// The driver's file access: whole-file reads that report the system's error
// text, and writes that never leave a half-written file behind.
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kez::driver {

// The file's bytes; the error is the system's text for the failure
// (for example "No such file or directory", "Is a directory", or "File too
// large" past 4 GiB, the most any text the compiler reads can hold).
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of a write in
// progress before the process ends as the signal says, so that an
// interrupted build leaves no "*.kez-tmp-*" files beside its outputs. A
// signal that the process was started with ignored stays ignored.
void remove_temporaries_on_interrupt();

// True when `path` names the file, pipe or terminal that standard output
// goes to (`/dev/stdout`, also through other links).
bool is_standard_output(const std::filesystem::path& path);

// True when `path` names a device or a pipe (also through a link), or what
// standard output goes to: written into directly rather than replaced, and
// nothing beside which a file could be read back.
bool names_a_stream(const std::filesystem::path& path);

// Writes into a temporary file beside `path`, then renames it over `path`:
// readers see either the old file or the complete new one. The temporary
// is removed when any step fails. The error is the system's text. A path
// for which `names_a_stream` holds is written into directly, and a pipe
// nobody reads from is refused rather than waited on.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Takes the bytes of a file a piece at a time; false when they could not
// be written, after which no more should be given.
using ByteSink = std::function<bool(std::string_view)>;

// `write_file_atomic` for a file too large to hold in memory whole:
// `produce` hands its bytes to the sink in order and returns false to give
// up (the sink refused them); the old file then stays as it was.
std::expected<void, std::string> write_file_atomic_from(const std::filesystem::path& path,
                                                        const std::function<bool(const ByteSink&)>& produce);

// As ByteSink, for bytes held in several buffers: each call's pieces are
// written in order by as few system calls as they allow, so that text kept
// in small pieces costs no more calls than one large buffer would.
using PiecesSink = std::function<bool(std::span<const std::string_view>)>;

std::expected<void, std::string> write_file_atomic_from_pieces(const std::filesystem::path& path,
                                                               const std::function<bool(const PiecesSink&)>& produce);

}  // namespace kez::driver
