#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atk/atk.h>

#include <cstdint>
#include <vector>

/** The ATK objects that stand for the framework's accessibility handlers: one GObject per
    published component, answering every question of the bus from the component's handler at the
    moment it is asked (name, role, states, children, actions, value, text, extents). The
    application object at the root stands for the application and lists its windows.

    Message thread only (the bus is served from the message loop).
*/
namespace AtkAccessible
{
    /** What the objects ask of the bridge that publishes them. */
    class Tree
    {
    public:
        virtual ~Tree() = default;

        /** The object published for this handler's component, made when it has none yet; a
            borrowed reference. */
        virtual AtkObject* objectFor (juce::AccessibilityHandler& handler) = 0;

        /** The application object. */
        virtual AtkObject* application() = 0;
    };

    /** Sets the tree the objects belong to (nullptr once the bridge has ended). */
    void setTree (Tree* tree);

    /** A new application object with this name (a new reference). */
    AtkObject* createApplication (const juce::String& name);

    /** A new object for this component, which has a handler (a new reference). */
    AtkObject* create (juce::Component& component);

    /** The component is gone or no longer published: the object answers as defunct from now on. */
    void detach (AtkObject* object);

    /** The handler an object stands for, or nullptr for the application and defunct objects. */
    juce::AccessibilityHandler* handlerOf (AtkObject* object);

    /** The application's windows that are on screen and have a handler, in the desktop's order. */
    std::vector<juce::AccessibilityHandler*> windows();

    /** The accessible children of a handler, or the windows for nullptr (the application). */
    std::vector<juce::AccessibilityHandler*> childrenOf (juce::AccessibilityHandler* handler);

    /** What a screen reader is told of a handler; the bridge compares these to find changes. */
    juce::String nameOf (const juce::AccessibilityHandler& handler);
    juce::String descriptionOf (const juce::AccessibilityHandler& handler);
    /** The value as text (empty without a value interface). */
    juce::String valueTextOf (const juce::AccessibilityHandler& handler);
    /** The whole text (empty without a text interface, or when it is protected). */
    juce::String textOf (const juce::AccessibilityHandler& handler);
    /** The ATK states that are true, one bit per AtkStateType. */
    uint64_t statesOf (const juce::AccessibilityHandler& handler);
} // namespace AtkAccessible
