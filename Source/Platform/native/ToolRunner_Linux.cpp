/*
 * Runs an external program with its input and error output tied to /dev/null and its standard
 * output captured through a pipe, waits for it to end, then splits the output into lines twice: as
 * raw byte strings and as text decoded from UTF-8. A process-wide observer, set and read under a
 * mutex, is told of every run before the spawn. run leaves started false when the pipe or the
 * spawn fails, and firstLine asks for a single line.
 */
#include "ToolRunner.h"

#include "ArgumentVector.h"
#include "BoundedParse.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

// Passed to the spawn so the child inherits this process's environment.
extern char** environ;

namespace
{
    std::mutex observerMutex;
    ToolRunner::Observer currentObserver;

    // The observer is copied under the lock and called outside it, so an observer may itself call
    // setObserver without deadlocking on the non-recursive mutex.
    void notifyObserver (const juce::String& program, const juce::StringArray& arguments)
    {
        ToolRunner::Observer copy;
        {
            std::lock_guard<std::mutex> lock (observerMutex);
            copy = currentObserver;
        }
        if (copy)
            copy (program, arguments);
    }
} // namespace

namespace ToolRunner
{
    void setObserver (Observer observer)
    {
        std::lock_guard<std::mutex> lock (observerMutex);
        currentObserver = std::move (observer);
    }

    Result run (const juce::String& program, const juce::StringArray& arguments, int maxLines)
    {
        Result result;
        notifyObserver (program, arguments);

        int pipeFds[2];
        // Both ends are close-on-exec; the dup2 in the child's file actions gives its descriptor 1
        // a copy without that flag, so only the write end on standard output survives the exec.
        if (pipe2 (pipeFds, O_CLOEXEC) != 0)
            return result;

        ArgumentVector argv (program, arguments);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

        pid_t pid = 0;
        // A program name holding a '/' is used as a path; a bare name is searched for in PATH.
        auto spawnResult =
            program.containsChar ('/')
                ? posix_spawn (&pid, argv.first().c_str(), &actions, nullptr, argv.get(), environ)
                : posix_spawnp (&pid, argv.first().c_str(), &actions, nullptr, argv.get(), environ);
        posix_spawn_file_actions_destroy (&actions);
        // The parent's write end must be closed here, or the read loop below would never see
        // end-of-file.
        close (pipeFds[1]);

        if (spawnResult != 0)
        {
            close (pipeFds[0]);
            return result;
        }

        result.started = true;

        juce::MemoryOutputStream output;
        char buffer[4096];
        // Reads until end-of-file, retrying after EINTR; any other read error ends the loop with
        // what was read so far.
        for (;;)
        {
            auto n = read (pipeFds[0], buffer, sizeof (buffer));
            if (n > 0)
                output.write (buffer, (size_t)n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        close (pipeFds[0]);

        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        // A child ended by a signal gives -1.
        result.exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;

        // Lines end at "\n" only, so a name holding a carriage return stays one line.
        const auto* bytes = static_cast<const char*> (output.getData());
        const auto size = output.getDataSize();
        // For example "a\n\nb\n" gives "a", "" and "b": the final newline adds no empty line. A
        // negative maxLines means no limit.
        for (size_t begin = 0; begin < size;)
        {
            auto* found = static_cast<const char*> (std::memchr (bytes + begin, '\n', size - begin));
            auto end = found != nullptr ? (size_t)(found - bytes) : size;
            if (maxLines < 0 || (int)result.byteLines.size() < maxLines)
                result.byteLines.emplace_back (bytes + begin, end - begin);
            begin = end + 1;
        }

        // A tool may print anything; cut-off UTF-8 would lead juce::String past its end.
        auto text =
            BoundedParse::textFromUTF8 (static_cast<const char*> (output.getData()), output.getDataSize());
        // Walked once with a pointer: juce::String counts UTF-8 characters from its start for a
        // length or an index, which made an answer of thousands of lines quadratic to split.
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            auto end = p;
            while (! end.isEmpty() && *end != '\n')
                ++end;
            // The same limit as byteLines, counted over the decoded lines.
            if (maxLines < 0 || result.lines.size() < maxLines)
                result.lines.add (juce::String (p, end));
            p = end;
            if (! p.isEmpty())
                ++p;
        }
        return result;
    }

    juce::String firstLine (const juce::String& program, const juce::StringArray& arguments)
    {
        // With no lines (a failed spawn or empty output) the StringArray index gives empty text.
        return run (program, arguments, 1).lines[0];
    }
} // namespace ToolRunner
