// Every temporary file of a run: the ones beside an output target, and the
// run's private folder (spooled inputs, copies with a preamble). A list with
// no fixed size holds them; they are removed on every exit: a normal return,
// std::exit, and SIGINT, SIGTERM or SIGHUP, which a thread of their own
// receives so that the clean-up may take locks and free memory.
#ifndef PICT_HOST_TEMP_FILES_H
#define PICT_HOST_TEMP_FILES_H

#include <string>

namespace host {

// Call once at start, before any other thread: blocks those signals in
// every thread to come, starts the thread that handles them and arranges
// the clean-up at exit.
void setUpFileHandling();

// Creates and opens (read and write, close-on-exec) a new file from
// `pattern`, whose last six characters are XXXXXX and become the name.
// Returns the descriptor and sets `path`, or -1 with errno set.
int createTemporary(const std::string &pattern, std::string &path);

// The run's private folder (mode 0700, in TMPDIR or /tmp), made on first
// use. False with errno set when it cannot be made.
bool privateFolder(std::string &path);

// Renames a temporary file over `target` and forgets it; errno on failure.
bool renameTemporary(const std::string &path, const std::string &target);

// Removes a temporary file and forgets it.
void removeTemporary(const std::string &path);

// Removes every temporary file and the private folder; later creations fail.
void removeAllTemporaries();

// What to say when the program is stopped by a signal, once the files are
// removed (a batch's summary); null says nothing. It runs on the thread
// that receives the signal, so it may not wait for a lock a worker holds.
void sayOnStop(void (*say)());

}  // namespace host

#endif
