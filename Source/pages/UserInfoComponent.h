#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

/** The card at the top of the account menu: the user's avatar cut to a circle on the left, the
    name above the e-mail address beside it. Message thread only. */
class UserInfoComponent : public juce::Component
{
public:
    /** name and email are UTF-8; an empty text or a null avatar is shown as it is. */
    UserInfoComponent (const std::string& name, const std::string& email, juce::Image avatar);
    ~UserInfoComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    friend struct UserInfoComponentTestAccess;

    juce::Label nameLabel;
    juce::Label emailLabel;
    juce::Image avatar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfoComponent)
};
