// The installer launch of ZylHubDownloader: mounting a downloaded disk image, checking its
// packages and running them. Every tool is started through ToolRunner with an argument list, so
// the image's name and the packages' names (both from outside) stay plain text.

#include "ZylHubDownloader.h"

#include "DeploymentSettings.h"
#include "DesktopLauncher.h"
#include "DownloadFolderRecord.h"
#include "InstallerTools.h"
#include "PackageSignature.h"
#include "PrivateTemporaryFolder.h"
#include "ToolRunner.h"
#include "ZylHubFilePath.h"

namespace
{
    /** The name every update folder in /tmp begins with. */
    const char* const updateFolderPrefix = "sandolo-update";

    /** The image's file name without its extension: Abc.dmg gives Abc, Abc.1.dmg gives Abc.1,
        Abc and .dmg stay as they are. */
    juce::String imageBaseName (const juce::URL& url)
    {
        auto fileName = url.getFileName();
        auto start = fileName.lastIndexOfChar ('/') + 1;
        auto dot = fileName.lastIndexOfChar ('.');
        return dot > start ? fileName.substring (start, dot) : fileName.substring (start);
    }

    /** Every file under the mount point whose extension is exactly ".pkg", in path order. */
    juce::Array<juce::File> findPackages (const juce::String& mountPoint)
    {
        juce::Array<juce::File> packages;
        for (auto& file : juce::File (mountPoint).findChildFiles (juce::File::findFiles, true, "*"))
            if (file.getFileExtension() == ".pkg" && file.existsAsFile())
                packages.add (file);

        struct ByPath
        {
            static int compareElements (const juce::File& a, const juce::File& b)
            {
                return a.getFullPathName().compare (b.getFullPathName());
            }
        } order;
        packages.sort (order, true);
        return packages;
    }

    /** True when the package carries the deployment's installer signer: the one check every
        package passes before it is opened or installed. */
    bool isSignedByDeploymentSigner (const juce::File& package)
    {
        return PackageSignature::isSignedBy (package, DeploymentSettings::get().installerSigner);
    }

    bool allSigned (const juce::Array<juce::File>& packages)
    {
        for (auto& package : packages)
            if (! isSignedByDeploymentSigner (package))
                return false;
        return true;
    }

    /** An AppleScript string literal holding the text as it is. */
    juce::String appleScriptString (const juce::String& text)
    {
        return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
    }

    /** The script that runs the command-line installer on one package with administrator rights.
        The package path reaches the shell through AppleScript's own shell quoting, and the prompt
        is a string literal, so no character of either can change the command. */
    juce::String privilegedInstallScript (const juce::String& packagePath, const juce::String& n)
    {
        return "do shell script \"" + InstallerTools::installer() + " -pkg \" & quoted form of " +
               appleScriptString (packagePath) +
               " & \" -target /\" with administrator privileges with prompt " +
               appleScriptString ("install " + n);
    }

    void detach (const juce::String& mountPoint)
    {
        ToolRunner::run (InstallerTools::hdiutil(), { "detach", mountPoint });
    }
} // namespace

bool ZylHubDownloader::isSignedInstaller (const juce::File& installerFile)
{
    if (! installerFile.existsAsFile())
        return false;
    if (installerFile.getFileExtension() == ".pkg")
        return isSignedByDeploymentSigner (installerFile);

    // A disk image: mounted on a folder of its own in the download folder for the check only.
    auto mountFolder =
        ZylHubFilePath::downloadFolderPath().getChildFile (".check-" + juce::Uuid().toString());
    auto mountPoint = mountFolder.getFullPathName();
    ToolRunner::run (InstallerTools::hdiutil(),
                     { "attach", "-mountpoint", mountPoint, installerFile.getFullPathName() });

    // An image without packages proves nothing about who made it.
    auto packages = findPackages (mountPoint);
    auto ok = ! packages.isEmpty() && allSigned (packages);

    detach (mountPoint);
    mountFolder.deleteFile(); // only when the tool left it empty
    return ok;
}

bool ZylHubDownloader::installDownloadedImage (const juce::URL& url, const juce::File& image, bool installed,
                                               const juce::String& publishedLength)
{
    SANDOLO_ASSERT_NOT_HELD (mutex_);

    // Once the installation has ended (or could not start), the image is of no more use to the
    // user; a package opened without waiting still reads from it until the next start.
    bool stillOpen = false;
    struct RemoveImageWhenDone
    {
        const juce::File& image;
        const bool& stillOpen;
        ~RemoveImageWhenDone()
        {
            if (! stillOpen)
                DownloadFolderRecord::remove (image);
        }
    } removeImage{ image, stillOpen };

    auto length = publishedLength.trim();
    if (length.isNotEmpty() && length.containsOnly ("0123456789") &&
        image.getSize() != length.getLargeIntValue())
        return false;

    auto n = imageBaseName (url);
    auto folder = ZylHubFilePath::downloadFolderPath();
    if (n.isEmpty() || n == "." || n == ".." || n.startsWithChar ('~'))
        return false;

    auto mountFolder = folder.getChildFile (n);
    if (mountFolder.getParentDirectory() != folder)
        return false;

    auto mountPoint = mountFolder.getFullPathName();

    // An earlier first installation of the same image, whose package was opened without waiting,
    // leaves it mounted there.
    if (mountFolder.isDirectory())
        detach (mountPoint);

    // The folder is the hub's to remove once the installation has ended only when the hub made
    // it (or made it earlier): one that was there before belongs to somebody else. The hub makes
    // it itself, so that what is listed is the folder it made.
    if (! mountFolder.exists())
        DownloadFolderRecord::makeFolder (mountFolder);

    // An image that cannot be mounted (one cut short, with no length to tell) is a failed
    // download the user hears of, not an installation that silently did nothing.
    auto attach = ToolRunner::run (InstallerTools::hdiutil(),
                                   { "attach", "-mountpoint", mountPoint, image.getFullPathName() });
    if (! attach.started || attach.exitStatus != 0)
    {
        DownloadFolderRecord::remove (mountFolder);
        return false;
    }

    auto ok = installed ? updateSoftware (mountPoint, n) : installSoftware (mountPoint, stillOpen);

    // The installation has ended, whether or not it succeeded: what was unpacked is of no more
    // use. A package opened without waiting is still being read from the image; the next start
    // removes both (removeCreatedFiles).
    if (! stillOpen)
        DownloadFolderRecord::remove (mountFolder);
    return ok;
}

bool ZylHubDownloader::updateSoftware (const juce::String& mountPoint, const juce::String& n)
{
    // The copies wait in /tmp for the privileged installer: in a folder of this user's only, so
    // no one else can read or swap them, and named after this process, so that the folders of
    // an update that was killed are removed by the next one.
    const juce::File tmp ("/tmp");
    PrivateTemporaryFolder::removeStale (tmp, updateFolderPrefix);
    auto root = PrivateTemporaryFolder::create (tmp, updateFolderPrefix);
    if (root == juce::File())
    {
        detach (mountPoint);
        return false;
    }

    juce::Array<juce::File> copies;
    for (auto& package : findPackages (mountPoint))
    {
        auto copy = root.getChildFile (juce::Uuid().toString()).withFileExtension ("pkg");
        package.copyFileTo (copy);
        copies.add (copy);
    }

    detach (mountPoint);

    // The copies are what the installer will read, so they are what is checked.
    auto ok = allSigned (copies);
    if (ok)
        for (auto& copy : copies)
            ToolRunner::run (InstallerTools::osascript(),
                             { "-e", privilegedInstallScript (copy.getFullPathName(), n) });

    root.deleteRecursively (false);
    return ok;
}

bool ZylHubDownloader::installSoftware (const juce::String& mountPoint, bool& stillOpen)
{
    stillOpen = false;
    auto packages = findPackages (mountPoint);
    if (! allSigned (packages))
    {
        detach (mountPoint);
        return false;
    }

    for (auto& package : packages)
    {
        auto installer = InstallerTools::installerApplication();
        if (installer.existsAsFile())
        {
            ToolRunner::run (installer.getFullPathName(), { package.getFullPathName() });
        }
        else
        {
            DesktopLauncher::openFile (package);
            stillOpen = true;
        }
    }

    // Every installer application has ended: nothing reads the image any more.
    if (! stillOpen)
        detach (mountPoint);
    return true;
}
