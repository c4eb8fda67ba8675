#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>

/** Administrator rights for removing a package, and the privileged runs of the removal tools.

    The constructor asks the system once for administrator rights (the password dialog) and keeps
    them for the life of the object; every Execute then runs one removal tool with those rights.
    Keep the object only as long as the uninstall that needs it.

    On Linux the rights are held by one privileged helper process, started through pkexec, that
    ends with the object. It carries out only what an uninstall of product files needs (files
    and links removed, empty folders removed, Finder metadata files, legacy receipt bundles, the
    receipt tool's "--forget"), only below the volume's /Library and /Applications (or the
    sandbox root), and refuses anything else. Arguments travel to it length-prefixed, never
    through a shell.

    Run as root, there is nobody to ask: the helper is started directly, with a fixed minimal
    environment (as pkexec would give it), so nothing from the caller's environment widens what
    it may touch.

    Environment (read by the constructor):
    - SANDOLO_PRIVILEGED_HELPER_MODE=direct starts the helper as the current user without pkexec
      (the sandbox and the tests); only then does it accept SANDOLO_SANDBOX_ROOT as a root and
      SANDOLO_PKGUTIL_PATH as the receipt tool. SANDOLO_PRIVILEGED_HELPER_MODE=pkexec goes
      through pkexec even as root (the tests' stand-in pkexec);
    - SANDOLO_PRIVILEGED_HELPER names the helper executable (default: "sandolo-privileged-helper"
      beside the running executable);
    - SANDOLO_PKEXEC names the pkexec program (default /usr/bin/pkexec).
*/
class CAuth
{
public:
    /** Starts the helper and runs "/bin/echo" through it, which makes the system ask for an
        administrator's password. mAuthorized tells whether that succeeded.
        Called on the message thread (it blocks while the password dialog is shown). */
    CAuth();

    /** Ends the helper and waits for it. */
    virtual ~CAuth();

    /** Runs the tool at `path` with administrator rights and waits for it to end.
        @param arguments  null-terminated list of arguments, not including the tool's own name
        @returns 0 when the tool was started (whatever its exit status), non-zero when it could
                 not be: no rights, a tool or argument list the helper refuses, or a lost helper.
        Called on one thread at a time (the uninstall worker); waits for nothing but its own run. */
    int Execute (const char* path, char* const* arguments);

    /** True once the pre-authorising run succeeded; callers read it directly. */
    bool mAuthorized = false;

    /** When the rights were not obtained because the system had no way to ask for the password
        at all (no polkit service, no authentication agent that can ask, no pkexec): why, in
        English, as the system put it. Empty when the password was asked for (whatever the
        answer) or not needed. Set by the constructor; callers read it directly. */
    juce::String mCannotAsk;

    /** Execute's results other than 0. */
    enum Status
    {
        statusNotAuthorized = -60002,
        statusRefused = -60031,
        statusHelperLost = -60008
    };

    /** Sees every run the object was asked for, with its result (including the pre-authorising
        "/bin/echo"). Tests use it to record what was run. Pass nullptr to remove.
        Called on the thread that runs the tool; not thread-safe to change while tools run. */
    using RunObserver =
        std::function<void (const juce::String& path, const juce::StringArray& arguments, int status)>;
    static void setRunObserver (RunObserver observer);

    class Session;

private:
    int run (const juce::String& path, const juce::StringArray& arguments);

    std::unique_ptr<Session> mAuthRef;
    std::mutex mLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CAuth)
};
