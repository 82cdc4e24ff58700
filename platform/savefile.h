// Saving a file the user keeps (a preference file, a curve file, Preferences.ini) without
// surprises: the old contents stay until the new ones are complete, a link stays a link, the
// file's permissions stay, and a file the user has made read-only is not replaced.
#pragma once

#include <string>
#include <string_view>

namespace ox {

// Who may read the saved file: as before (a new file: everyone, less the umask), or its owner
// only (a file that holds a password; an existing file loses its group and other bits).
enum class NewFileMode { Shared, Private };

// Writes `data` as the contents of `path`. A symbolic link is followed to the file it names (the
// link itself is kept); the data goes to a temporary file beside that file, which is flushed to
// disk and then renamed over it, so a failed save leaves the previous contents. An existing file
// keeps its permission bits (and its group where we may set it). A file that the user may not
// write, or that nobody may write (its read-only mark, honoured even for root), is refused and
// left as it is. On failure returns false and *error names `path` and what went wrong.
bool SaveFileSafely(const std::string& path, std::string_view data, std::string* error,
                    NewFileMode mode = NewFileMode::Shared);

// The file a save of `path` writes: symbolic links followed (also a link to a file that does not
// exist yet); `path` itself when it is no link. Empty when the links loop or nest too deep.
std::string SaveTarget(const std::string& path);

}  // namespace ox
