#include "AccessibilityBridge.h"

#include "AtkAccessible_Linux.h"
#include "DebugLog.h"
#include "ThreadChecks.h"

#include <atk-bridge.h>
#include <atspi/atspi.h>

#include <map>
#include <string>
#include <vector>

// ATK with its AT-SPI bridge (the library GTK and the major browsers publish through) speaks the
// bus protocol; this file gives it the application's root, the toolkit's answers ATK asks every
// toolkit for, and the changes it must announce, which the framework does not report on Linux:
// the bridge compares what it has published with the handlers a few times a second.

namespace
{
    //==============================================================================
    // What ATK asks of the toolkit (AtkUtil): the root object, the toolkit's name, and hooks on the
    // objects' signals through which ATK's bridge hears of every change.

    AtkObject* applicationObject = nullptr;
    std::map<gulong, guint> signalOfHook;

    AtkObject* getRoot()
    {
        return applicationObject;
    }

    const gchar* getToolkitName()
    {
        return "JUCE";
    }

    const gchar* getToolkitVersion()
    {
        return JUCE_STRINGIFY (JUCE_MAJOR_VERSION) "." JUCE_STRINGIFY (
            JUCE_MINOR_VERSION) "." JUCE_STRINGIFY (JUCE_BUILDNUMBER);
    }

    /** Listens to a signal named "Toolkit:Type:signal" (what ATK's bridge asks for, such as
        "Gtk:AtkObject:state-change") on every object; 0 for names of another form. */
    guint addGlobalEventListener (GSignalEmissionHook listener, const gchar* eventType)
    {
        guint hook = 0;
        auto** parts = g_strsplit (eventType, ":", 3);
        if (g_strv_length (parts) == 3)
        {
            if (const auto type = g_type_from_name (parts[1]); type != 0)
            {
                // Classes and interfaces stay loaded for the life of the process.
                if (G_TYPE_IS_INTERFACE (type))
                    g_type_default_interface_ref (type);
                else
                    g_type_class_ref (type);

                if (const auto signal = g_signal_lookup (parts[2], type); signal != 0)
                {
                    hook = static_cast<guint> (
                        g_signal_add_emission_hook (signal, 0, listener, nullptr, nullptr));
                    signalOfHook[hook] = signal;
                }
            }
        }
        g_strfreev (parts);
        return hook;
    }

    void removeGlobalEventListener (guint hook)
    {
        const auto found = signalOfHook.find (hook);
        if (found == signalOfHook.end())
            return;
        g_signal_remove_emission_hook (found->second, found->first);
        signalOfHook.erase (found);
    }

    void installToolkit()
    {
        // The interface types exist before ATK's bridge looks their signals up by name.
        g_type_ensure (ATK_TYPE_COMPONENT);
        g_type_ensure (ATK_TYPE_ACTION);
        g_type_ensure (ATK_TYPE_VALUE);
        g_type_ensure (ATK_TYPE_TEXT);
        g_type_ensure (ATK_TYPE_WINDOW);

        auto* util = ATK_UTIL_CLASS (g_type_class_ref (ATK_TYPE_UTIL));
        util->get_root = getRoot;
        util->get_toolkit_name = getToolkitName;
        util->get_toolkit_version = getToolkitVersion;
        util->add_global_event_listener = addGlobalEventListener;
        util->remove_global_event_listener = removeGlobalEventListener;
    }

    /** GLib's messages (ATK's bridge reporting a bus it cannot reach, say) are diagnostics here,
        not errors of the user's: they go to the debug log. */
    void logToDebugLog (const gchar* domain, GLogLevelFlags, const gchar* message, gpointer)
    {
        DebugLog::write (juce::String ("accessibility: ") + (domain != nullptr ? domain : "") + ": " +
                         message);
    }

    /** Whether a bus is there to publish on, asked without starting one: without a session bus
        address or socket, the D-Bus library would launch a bus of its own for the display. */
    bool busMayBeReachable()
    {
        const auto env = [] (const char* name)
        { return juce::SystemStats::getEnvironmentVariable (name, {}); };
        if (env ("NO_AT_BRIDGE") == "1")
            return false;
        if (env ("AT_SPI_BUS_ADDRESS").isNotEmpty() || env ("DBUS_SESSION_BUS_ADDRESS").isNotEmpty())
            return true;
        const auto runtime = env ("XDG_RUNTIME_DIR");
        return runtime.isNotEmpty() && juce::File (runtime).getChildFile ("bus").exists();
    }

    bool hasState (uint64_t states, AtkStateType state)
    {
        return (states & (uint64_t (1) << state)) != 0;
    }

    //==============================================================================
    /** What was last published of one component, to compare with the handler's answers now. */
    struct Published
    {
        juce::String name, description, value, text;
        uint64_t states = 0;
        std::vector<juce::Component*> children;
    };

    std::vector<juce::Component*> componentsOf (const std::vector<juce::AccessibilityHandler*>& handlers)
    {
        std::vector<juce::Component*> components;
        for (auto* handler : handlers)
            components.push_back (&handler->getComponent());
        return components;
    }

    Published publishedOf (juce::AccessibilityHandler& handler)
    {
        Published published;
        published.name = AtkAccessible::nameOf (handler);
        published.description = AtkAccessible::descriptionOf (handler);
        published.value = AtkAccessible::valueTextOf (handler);
        published.text = AtkAccessible::textOf (handler);
        published.states = AtkAccessible::statesOf (handler);
        published.children = componentsOf (AtkAccessible::childrenOf (&handler));
        return published;
    }

    //==============================================================================
    class AtSpiBridge final : public AccessibilityBridge,
                              private AtkAccessible::Tree,
                              private juce::Timer,
                              private juce::FocusChangeListener
    {
    public:
        explicit AtSpiBridge (const juce::String& applicationName)
        {
            SANDOLO_ASSERT_MESSAGE_THREAD();
            root = AtkAccessible::createApplication (applicationName);
            applicationObject = root;
            AtkAccessible::setTree (this);
            previousLogHandler = g_log_set_default_handler (logToDebugLog, nullptr);
        }

        ~AtSpiBridge() override
        {
            SANDOLO_ASSERT_MESSAGE_THREAD();
            stopTimer();
            juce::Desktop::getInstance().removeFocusChangeListener (this);
            if (connected)
                atk_bridge_adaptor_cleanup();
            for (auto& entry : nodes)
            {
                AtkAccessible::detach (entry.second.object);
                g_object_unref (entry.second.object);
            }
            nodes.clear();
            AtkAccessible::setTree (nullptr);
            applicationObject = nullptr;
            g_object_unref (root);
            g_log_set_default_handler (previousLogHandler, nullptr);
        }

        /** Registers the application on the accessibility bus; false when that fails. */
        bool connect()
        {
            static bool toolkitInstalled = false;
            if (! toolkitInstalled)
                installToolkit();
            toolkitInstalled = true;

            // The bridge keeps what it allocated when it cannot reach the accessibility bus, so
            // the bus is asked for first: the AT-SPI library keeps that connection, and the
            // bridge takes the same one.
            if (atspi_get_a11y_bus() == nullptr)
                return false;

            connected = atk_bridge_adaptor_init (nullptr, nullptr) == 0;
            if (! connected)
                return false;

            publishedWindows = componentsOf (AtkAccessible::windows());
            juce::Desktop::getInstance().addFocusChangeListener (this);
            startTimer (pumpIntervalMs);
            return true;
        }

    private:
        struct Node
        {
            juce::Component::SafePointer<juce::Component> component;
            AtkObject* object = nullptr;
            Published published;
        };

        //==============================================================================
        AtkObject* objectFor (juce::AccessibilityHandler& handler) override
        {
            SANDOLO_ASSERT_MESSAGE_THREAD();
            auto* component = &handler.getComponent();
            auto found = nodes.find (component);
            // A node whose component has gone, and another was made at its address since.
            if (found != nodes.end() && found->second.component == nullptr)
            {
                retire (found->second);
                nodes.erase (found);
                found = nodes.end();
            }
            if (found == nodes.end())
            {
                Node node;
                node.component = component;
                node.object = AtkAccessible::create (*component);
                node.published = publishedOf (handler);
                found = nodes.emplace (component, std::move (node)).first;
            }
            return found->second.object;
        }

        AtkObject* application() override { return root; }

        //==============================================================================
        void timerCallback() override
        {
            // The bus is served from GLib's main context, turned here from the message loop.
            for (int i = 0; i < 64 && g_main_context_iteration (nullptr, FALSE); ++i)
            {
            }

            if (++ticksSinceCompared * pumpIntervalMs >= compareIntervalMs)
                announceChanges();
        }

        void globalFocusChanged (juce::Component*) override { announceChanges(); }

        /** Compares what was published with the handlers and announces every difference. */
        void announceChanges()
        {
            SANDOLO_ASSERT_MESSAGE_THREAD();
            ticksSinceCompared = 0;

            announceFocus();

            const auto windows = AtkAccessible::windows();
            announceChildren (root, publishedWindows, windows, true);
            publishedWindows = componentsOf (windows);

            std::vector<juce::Component*> keys, gone;
            for (auto& entry : nodes)
                keys.push_back (entry.first);
            for (auto* key : keys)
            {
                const auto found = nodes.find (key);
                if (found == nodes.end())
                    continue;
                auto* handler = found->second.component != nullptr
                                    ? found->second.component->getAccessibilityHandler()
                                    : nullptr;
                if (handler == nullptr)
                {
                    gone.push_back (key);
                    continue;
                }
                auto now = publishedOf (*handler);
                announce (found->second.object, found->second.published, now, handler);
                // Announcing may have published new children; the map keeps its elements in place.
                nodes.find (key)->second.published = std::move (now);
            }

            for (auto* key : gone)
                if (const auto found = nodes.find (key); found != nodes.end())
                {
                    retire (found->second);
                    nodes.erase (found);
                }
        }

        void announce (AtkObject* object, const Published& before, const Published& now,
                       juce::AccessibilityHandler* handler)
        {
            if (now.name != before.name)
                g_object_notify (G_OBJECT (object), "accessible-name");
            if (now.description != before.description)
                g_object_notify (G_OBJECT (object), "accessible-description");
            if (now.value != before.value && ATK_IS_VALUE (object))
            {
                gdouble value = 0.0;
                gchar* text = nullptr;
                atk_value_get_value_and_text (ATK_VALUE (object), &value, &text);
                g_signal_emit_by_name (object, "value-changed", value, text);
                g_free (text);
                g_object_notify (G_OBJECT (object), "accessible-value");
            }
            if (now.text != before.text && ATK_IS_TEXT (object))
            {
                const auto oldText = before.text.toStdString(), newText = now.text.toStdString();
                if (before.text.isNotEmpty())
                    g_signal_emit_by_name (object, "text-remove", 0, before.text.length(), oldText.c_str());
                if (now.text.isNotEmpty())
                    g_signal_emit_by_name (object, "text-insert", 0, now.text.length(), newText.c_str());
            }

            const auto changed = before.states ^ now.states;
            for (int state = 0; state < 64; ++state)
                if (hasState (changed, static_cast<AtkStateType> (state)))
                    atk_object_notify_state_change (object, static_cast<AtkStateType> (state),
                                                    hasState (now.states, static_cast<AtkStateType> (state)));
            if (hasState (changed, ATK_STATE_ACTIVE) && ATK_IS_WINDOW (object))
                g_signal_emit_by_name (object,
                                       hasState (now.states, ATK_STATE_ACTIVE) ? "activate" : "deactivate");

            if (now.children != before.children)
                announceChildren (object, before.children, AtkAccessible::childrenOf (handler), false);
        }

        /** children-changed for what left (last first) and what came (first first). */
        void announceChildren (AtkObject* parent, const std::vector<juce::Component*>& before,
                               const std::vector<juce::AccessibilityHandler*>& now, bool areWindows)
        {
            const auto nowComponents = componentsOf (now);
            for (auto i = static_cast<int> (before.size()); --i >= 0;)
            {
                auto* child = before[static_cast<size_t> (i)];
                if (std::find (nowComponents.begin(), nowComponents.end(), child) != nowComponents.end())
                    continue;
                const auto found = nodes.find (child);
                if (found == nodes.end())
                    continue; // never published: nobody heard of it
                if (areWindows && ATK_IS_WINDOW (found->second.object))
                    g_signal_emit_by_name (found->second.object, "destroy");
                g_signal_emit_by_name (parent, "children-changed::remove", i, found->second.object);
            }
            for (size_t i = 0; i < now.size(); ++i)
            {
                if (std::find (before.begin(), before.end(), nowComponents[i]) != before.end())
                    continue;
                auto* child = objectFor (*now[i]);
                g_signal_emit_by_name (parent, "children-changed::add", static_cast<gint> (i), child);
                if (areWindows && ATK_IS_WINDOW (child))
                    g_signal_emit_by_name (child, "create");
            }
        }

        /** The keyboard focus, told as the focused state and as the focus event. */
        void announceFocus()
        {
            auto* focused = focusedHandler();
            auto* focusedComponent = focused != nullptr ? &focused->getComponent() : nullptr;
            if (focusedComponent == lastFocused.getComponent())
                return;

            if (lastFocused != nullptr)
                if (const auto found = nodes.find (lastFocused.getComponent()); found != nodes.end())
                    if (hasState (found->second.published.states, ATK_STATE_FOCUSED))
                    {
                        atk_object_notify_state_change (found->second.object, ATK_STATE_FOCUSED, FALSE);
                        found->second.published.states &= ~(uint64_t (1) << ATK_STATE_FOCUSED);
                    }

            lastFocused = focusedComponent;
            if (focused == nullptr)
                return;

            auto* object = objectFor (*focused);
            atk_object_notify_state_change (object, ATK_STATE_FOCUSED, TRUE);
            nodes.find (focusedComponent)->second.published.states |= uint64_t (1) << ATK_STATE_FOCUSED;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            atk_focus_tracker_notify (object);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }

        static juce::AccessibilityHandler* focusedHandler()
        {
            for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr;
                 c = c->getParentComponent())
                if (auto* handler = c->getAccessibilityHandler())
                    if (! handler->isIgnored())
                        return handler;
            return nullptr;
        }

        void retire (Node& node)
        {
            atk_object_notify_state_change (node.object, ATK_STATE_DEFUNCT, TRUE);
            AtkAccessible::detach (node.object);
            g_object_unref (node.object);
            node.object = nullptr;
        }

        static constexpr int pumpIntervalMs = 10, compareIntervalMs = 150;

        AtkObject* root = nullptr;
        std::map<juce::Component*, Node> nodes;
        std::vector<juce::Component*> publishedWindows;
        juce::Component::SafePointer<juce::Component> lastFocused;
        GLogFunc previousLogHandler = nullptr;
        int ticksSinceCompared = 0;
        bool connected = false;
    };
} // namespace

std::unique_ptr<AccessibilityBridge> AccessibilityBridge::start (const juce::String& applicationName)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (! busMayBeReachable())
    {
        DebugLog::write ("accessibility: no bus to publish on");
        return nullptr;
    }

    auto bridge = std::make_unique<AtSpiBridge> (applicationName);
    if (! bridge->connect())
    {
        DebugLog::write ("accessibility: the accessibility bus did not take the application");
        return nullptr;
    }
    return bridge;
}
