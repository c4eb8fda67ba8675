#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Main.h"
#include "ZylHubLookAndFeel.h"

#include <cstdint>

/** Helpers for tests of the Japanese interface. */
namespace JapaneseTestSupport
{
    /** A UTF-8 literal as a juce::String. */
    inline juce::String ja (const char* utf8)
    {
        return juce::String (juce::CharPointer_UTF8 (utf8));
    }

    /** The hub's Japanese interface for the life of the object, as the main window sets it up:
        the Japanese translation, and the Japanese typeface on the look and feel that measures and
        draws every text. */
    struct ScopedJapaneseInterface
    {
        ScopedJapaneseInterface()
        {
            Zyl_HubApplication::installTranslation ("ja");
            ZylHubLookAndFeel::applyLanguageTypeface (juce::LookAndFeel::getDefaultLookAndFeel(), "ja");
        }

        ~ScopedJapaneseInterface()
        {
            juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ({});
            juce::LocalisedStrings::setCurrentMappings (nullptr);
        }
    };

    /** The sum of the alpha of every pixel in a rectangle of the image: how much was drawn there. */
    inline std::int64_t inkIn (const juce::Image& image, juce::Rectangle<int> area)
    {
        std::int64_t ink = 0;
        area = area.getIntersection (image.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ink += image.getPixelAt (x, y).getAlpha();
        return ink;
    }
} // namespace JapaneseTestSupport
