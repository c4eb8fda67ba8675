#include "ExecutableLocation.h"

namespace ExecutableLocation
{
    juce::File runningExecutable()
    {
        // The framework derives the executable from argv[0] and the working folder, which is
        // wrong for a program found on PATH; /proc/self/exe always names the real file.
        const juce::File self ("/proc/self/exe");
        const auto target = self.getLinkedTarget();

        if (target != self && juce::File::isAbsolutePath (target.getFullPathName()))
            return target;

        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    }
} // namespace ExecutableLocation
