#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** The argument list of a program in the form that posix_spawn and exec take: pointers to
    NUL-terminated copies of the arguments, followed by a null pointer. The copies live as long as
    the object, so get() stays valid until it is destroyed. Any thread. */
class ArgumentVector
{
public:
    /** The arguments alone, in order. */
    explicit ArgumentVector (const juce::StringArray& arguments) { append (arguments); }

    /** The program first, then its arguments. */
    ArgumentVector (const juce::String& program, const juce::StringArray& arguments)
    {
        storage.push_back (program.toStdString());
        append (arguments);
    }

    /** The list, ending in a null pointer. */
    char** get()
    {
        pointers.clear();
        for (auto& s : storage)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
        return pointers.data();
    }

    /** The first entry (the program when one was given); empty text when there is none. */
    const std::string& first() const
    {
        static const std::string none;
        return storage.empty() ? none : storage.front();
    }

private:
    void append (const juce::StringArray& arguments)
    {
        for (auto& a : arguments)
            storage.push_back (a.toStdString());
    }

    std::vector<std::string> storage;
    std::vector<char*> pointers;
};
