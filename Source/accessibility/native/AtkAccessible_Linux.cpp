/*
 * Implements the ATK objects that the accessibility bridge publishes. They are GObject subclasses
 * of AtkObject, and each answer they give (name, role, states, children, extents, actions, value,
 * text) is read from the juce::AccessibilityHandler of the component behind them at the moment ATK
 * asks. create and createApplication build an object around a heap Data record, which finalize
 * deletes; the object's type is chosen by which of the action, value, text and window interfaces
 * apply. Parents and children are reached through the Tree given to setTree, so they are the
 * bridge's cached objects. The exported helpers (nameOf, statesOf and others) are the ones the
 * bridge also compares between polls.
 */
#include "AtkAccessible_Linux.h"

#include "ThreadChecks.h"

#include <array>
#include <string>

namespace AtkAccessible
{
    namespace
    {
        // Set and cleared only through setTree; while it is null, parent, child and hit-test
        // lookups all return nothing.
        Tree* currentTree = nullptr;

        /** The C++ side of an object: the component it stands for, and the texts handed to ATK,
            which must stay valid until the next question. */
        struct Data
        {
            // SafePointer turns a deleted component into null rather than a dangling pointer;
            // detach also sets it to null on purpose.
            juce::Component::SafePointer<juce::Component> component;
            bool isApplication = false;
            // getName, getDescription and the application name hand ATK c_str() of these strings,
            // so each answer stays valid only until the next question overwrites it.
            std::string applicationName, name, description, actionName;
        };

        // The AtkObject instance comes first, so a pointer to the GObject is also a pointer to
        // this struct, and data sits right after the parent's fields.
        struct Accessible
        {
            AtkObject parent;
            Data* data;
        };

        // Adds nothing to the parent class; it exists so that class_size in typeFor names a type
        // of its own.
        struct AccessibleClass
        {
            AtkObjectClass parentClass;
        };

        // The parent class, which classInit looks up, whose finalize must run after this file's
        // finalize.
        gpointer atkObjectClass = nullptr;

        // Every interface pointer ATK passes (AtkComponent*, AtkText* and so on) is the instance
        // itself, so one cast reaches the Data of any of them.
        Data* dataOf (gpointer object)
        {
            SANDOLO_ASSERT_MESSAGE_THREAD();
            return static_cast<Accessible*> (object)->data;
        }

        // Null for the application object, for a detached or deleted component, and for a
        // component with no handler; every callback below answers null with an empty or failing
        // result.
        juce::AccessibilityHandler* handlerOfInstance (gpointer object)
        {
            auto* data = dataOf (object);
            if (data == nullptr || data->isApplication || data->component == nullptr)
                return nullptr;
            return data->component->getAccessibilityHandler();
        }

        //==============================================================================
        /** The framework's actions offered on the bus, with the names screen readers know. */
        struct ActionName
        {
            juce::AccessibilityActionType type;
            const char* name;
        };
        // The order matters: an action's index on the bus is its position among the entries of
        // this table that the handler offers.
        constexpr std::array<ActionName, 3> actionNames{
            { { juce::AccessibilityActionType::press, "click" },
              { juce::AccessibilityActionType::toggle, "toggle" },
              { juce::AccessibilityActionType::showMenu, "showMenu" } }
        };

        // Example: a handler offering toggle and showMenu but not press gets toggle at index 0 and
        // showMenu at index 1.
        std::vector<ActionName> actionsOf (const juce::AccessibilityHandler& handler)
        {
            std::vector<ActionName> offered;
            for (auto& action : actionNames)
                if (handler.getActions().contains (action.type))
                    offered.push_back (action);
            return offered;
        }

        // Roles with no case here, including ignored and unspecified, fall through to a panel.
        AtkRole roleOf (const juce::AccessibilityHandler& handler)
        {
            using R = juce::AccessibilityRole;
            switch (handler.getRole())
            {
                case R::button:
                    return ATK_ROLE_PUSH_BUTTON;
                case R::toggleButton:
                    return ATK_ROLE_TOGGLE_BUTTON;
                case R::radioButton:
                    return ATK_ROLE_RADIO_BUTTON;
                case R::comboBox:
                    return ATK_ROLE_COMBO_BOX;
                case R::image:
                    return ATK_ROLE_IMAGE;
                case R::slider:
                    return ATK_ROLE_SLIDER;
                case R::label:
                case R::staticText:
                    return ATK_ROLE_LABEL;
                case R::editableText:
                    // Read-only editable text is presented as a label, which also lets nameOf fall
                    // back to its text.
                    return handler.getTextInterface() != nullptr && handler.getTextInterface()->isReadOnly()
                               ? ATK_ROLE_LABEL
                               : ATK_ROLE_ENTRY;
                case R::menuItem:
                    return ATK_ROLE_MENU_ITEM;
                case R::menuBar:
                    return ATK_ROLE_MENU_BAR;
                case R::popupMenu:
                    return ATK_ROLE_MENU;
                case R::table:
                    return ATK_ROLE_TABLE;
                case R::tableHeader:
                    return ATK_ROLE_TABLE_ROW; // the row of column headers
                case R::column:
                    return ATK_ROLE_TABLE_COLUMN_HEADER;
                case R::row:
                    return ATK_ROLE_TABLE_ROW;
                case R::cell:
                    return ATK_ROLE_TABLE_CELL;
                case R::hyperlink:
                    return ATK_ROLE_LINK;
                case R::list:
                    return ATK_ROLE_LIST;
                case R::listItem:
                    return ATK_ROLE_LIST_ITEM;
                case R::tree:
                    return ATK_ROLE_TREE;
                case R::treeItem:
                    return ATK_ROLE_TREE_ITEM;
                case R::progressBar:
                    return ATK_ROLE_PROGRESS_BAR;
                case R::group:
                    return ATK_ROLE_PANEL;
                case R::dialogWindow:
                    // An alert window is told apart from other dialogs only by its class.
                    return dynamic_cast<const juce::AlertWindow*> (&handler.getComponent()) != nullptr
                               ? ATK_ROLE_ALERT
                               : ATK_ROLE_DIALOG;
                case R::window:
                    return ATK_ROLE_FRAME;
                case R::scrollBar:
                    return ATK_ROLE_SCROLL_BAR;
                case R::tooltip:
                    return ATK_ROLE_TOOL_TIP;
                case R::splashScreen:
                    return ATK_ROLE_WINDOW;
                case R::ignored:
                case R::unspecified:
                    break;
            }
            return ATK_ROLE_PANEL;
        }

        /** A progress bar without a value between its ends shows that the page is busy. */
        bool isIndeterminate (const juce::AccessibilityHandler& handler)
        {
            auto* value = handler.getValueInterface();
            if (handler.getRole() != juce::AccessibilityRole::progressBar || value == nullptr)
                return false;
            const auto range = value->getRange();
            const auto current = value->getCurrentValue();
            // Example: with a range of 0 to 1, a current value of -1 reads as busy and 0.5 does
            // not; an invalid range is never busy.
            return range.isValid() &&
                   (current < range.getMinimumValue() || current > range.getMaximumValue());
        }

        juce::Rectangle<int> physicalScreenBounds (const juce::Component& component)
        {
            // Screen bounds come in logical pixels and ATK expects physical ones, so the displays
            // scale them.
            return juce::Desktop::getInstance().getDisplays().logicalToPhysical (component.getScreenBounds());
        }

        //==============================================================================
        // AtkObject

        const gchar* getName (AtkObject* object)
        {
            auto* data = dataOf (object);
            if (data == nullptr)
                return nullptr;
            // The application object has no component; its name was fixed when it was created.
            if (data->isApplication)
                return data->applicationName.c_str();
            auto* handler = handlerOfInstance (object);
            // Worked out again on every call into data->name, so the pointer returned stays valid
            // until the next getName on this object.
            data->name = handler != nullptr ? nameOf (*handler).toStdString() : std::string();
            return data->name.c_str();
        }

        const gchar* getDescription (AtkObject* object)
        {
            auto* data = dataOf (object);
            auto* handler = handlerOfInstance (object);
            if (data == nullptr || handler == nullptr)
                return nullptr;
            data->description = descriptionOf (*handler).toStdString();
            return data->description.c_str();
        }

        AtkObject* getParent (AtkObject* object)
        {
            // A handler with no parent is a top-level window, and its parent on the bus is the
            // application object.
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr || currentTree == nullptr)
                return nullptr;
            if (auto* parent = handler->getParent())
                return currentTree->objectFor (*parent);
            return currentTree->application();
        }

        // The application's children are the visible desktop windows that have handlers, the same
        // list the bridge announces.
        std::vector<juce::AccessibilityHandler*> childrenOfInstance (AtkObject* object)
        {
            auto* data = dataOf (object);
            if (data == nullptr)
                return {};
            if (data->isApplication)
                return windows();
            auto* handler = handlerOfInstance (object);
            return handler != nullptr ? childrenOf (handler) : std::vector<juce::AccessibilityHandler*>();
        }

        // Counts a child list built fresh on each call.
        gint getNChildren (AtkObject* object)
        {
            return static_cast<gint> (childrenOfInstance (object).size());
        }

        AtkObject* refChild (AtkObject* object, gint index)
        {
            // ref_child must return a new reference, so one is added to the object the Tree keeps.
            const auto children = childrenOfInstance (object);
            if (currentTree == nullptr || index < 0 || index >= static_cast<gint> (children.size()))
                return nullptr;
            return ATK_OBJECT (
                g_object_ref (currentTree->objectFor (*children[static_cast<size_t> (index)])));
        }

        gint getIndexInParent (AtkObject* object)
        {
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr)
                return -1;
            // childrenOf(nullptr) yields the windows, so a top-level window finds its index among
            // them; an object not found gives -1.
            const auto siblings = childrenOf (handler->getParent());
            const auto found = std::find (siblings.begin(), siblings.end(), handler);
            return found == siblings.end() ? -1 : static_cast<gint> (found - siblings.begin());
        }

        AtkRole getRole (AtkObject* object)
        {
            auto* data = dataOf (object);
            if (data != nullptr && data->isApplication)
                return ATK_ROLE_APPLICATION;
            auto* handler = handlerOfInstance (object);
            return handler != nullptr ? roleOf (*handler) : ATK_ROLE_UNKNOWN;
        }

        AtkStateSet* refStateSet (AtkObject* object)
        {
            auto* set = atk_state_set_new();
            auto* data = dataOf (object);
            if (data == nullptr || data->isApplication)
                return set;

            auto* handler = handlerOfInstance (object);
            // A detached or deleted component reports only defunct, which tells a reader to drop
            // it.
            const auto states =
                handler != nullptr ? statesOf (*handler) : (uint64_t (1) << ATK_STATE_DEFUNCT);
            // The mask holds 64 bits, so only states below both ATK_STATE_LAST_DEFINED and 64 are
            // copied into the set.
            for (int state = 0; state < ATK_STATE_LAST_DEFINED && state < 64; ++state)
                if ((states & (uint64_t (1) << state)) != 0)
                    atk_state_set_add_state (set, static_cast<AtkStateType> (state));
            return set;
        }

        AtkAttributeSet* getAttributes (AtkObject* object)
        {
            // The caller frees the list, each attribute and its strings with GLib, so all of them
            // are allocated through GLib.
            auto* attribute = static_cast<AtkAttribute*> (g_malloc (sizeof (AtkAttribute)));
            attribute->name = g_strdup ("toolkit");
            attribute->value = g_strdup ("JUCE");
            return g_slist_append (nullptr, attribute);
        }

        void finalize (GObject* object)
        {
            auto* accessible = reinterpret_cast<Accessible*> (object);
            // The object owns its Data; it is deleted here once, when the last reference goes,
            // before the parent class finalizes the GObject.
            delete accessible->data;
            accessible->data = nullptr;
            G_OBJECT_CLASS (atkObjectClass)->finalize (object);
        }

        void classInit (gpointer klass, gpointer)
        {
            // Each of the types typeFor registers runs this, and all of them share the callbacks
            // set below.
            atkObjectClass = g_type_class_peek_parent (klass);
            G_OBJECT_CLASS (klass)->finalize = finalize;
            auto* atk = ATK_OBJECT_CLASS (klass);
            atk->get_name = getName;
            atk->get_description = getDescription;
            atk->get_parent = getParent;
            atk->get_n_children = getNChildren;
            atk->ref_child = refChild;
            atk->get_index_in_parent = getIndexInParent;
            atk->get_role = getRole;
            atk->ref_state_set = refStateSet;
            atk->get_attributes = getAttributes;
        }

        //==============================================================================
        // AtkComponent

        void getExtents (AtkComponent* object, gint* x, gint* y, gint* width, gint* height,
                         AtkCoordType coordinates)
        {
            *x = *y = *width = *height = 0;
            // A missing handler leaves the zero extents set just above.
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr)
                return;
            auto& component = handler->getComponent();
            auto bounds = physicalScreenBounds (component);
            // For coordinates relative to the window, the window's physical origin is subtracted.
            // Example: a button at screen (300, 220) in a window at (100, 100) reports (200, 120).
            if (coordinates != ATK_XY_SCREEN)
                if (auto* top = component.getTopLevelComponent())
                    bounds -= physicalScreenBounds (*top).getPosition();
            *x = bounds.getX();
            *y = bounds.getY();
            *width = bounds.getWidth();
            *height = bounds.getHeight();
        }

        gboolean grabFocus (AtkComponent* object)
        {
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr)
                return FALSE;
            // Focus moves at once, inside the bus's dispatch, unlike actions, which doAction
            // defers.
            handler->grabFocus();
            return TRUE;
        }

        AtkLayer getLayer (AtkComponent* object)
        {
            auto* handler = handlerOfInstance (object);
            // A component on the desktop is a window; any other component is a widget inside one.
            return handler != nullptr && handler->getComponent().isOnDesktop() ? ATK_LAYER_WINDOW
                                                                               : ATK_LAYER_WIDGET;
        }

        AtkObject* refAccessibleAtPoint (AtkComponent* object, gint x, gint y, AtkCoordType coordinates)
        {
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr || currentTree == nullptr)
                return nullptr;
            juce::Point<int> point (x, y);
            // This reverses getExtents: a point relative to the window gets the window's physical
            // origin added, and the screen point is then turned back into logical pixels for
            // getChildAt.
            if (coordinates != ATK_XY_SCREEN)
                if (auto* top = handler->getComponent().getTopLevelComponent())
                    point += physicalScreenBounds (*top).getPosition();
            auto logical = juce::Desktop::getInstance().getDisplays().physicalToLogical (point);
            // Null when the handler finds no child at the point.
            if (auto* child = handler->getChildAt (logical))
                return ATK_OBJECT (g_object_ref (currentTree->objectFor (*child)));
            return nullptr;
        }

        void componentInit (gpointer iface, gpointer)
        {
            auto* component = static_cast<AtkComponentIface*> (iface);
            component->get_extents = getExtents;
            component->grab_focus = grabFocus;
            component->get_layer = getLayer;
            component->ref_accessible_at_point = refAccessibleAtPoint;
        }

        //==============================================================================
        // AtkAction

        gboolean doAction (AtkAction* object, gint index)
        {
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr)
                return FALSE;
            const auto offered = actionsOf (*handler);
            // The index is checked against the actions the handler offers now.
            if (index < 0 || index >= static_cast<gint> (offered.size()))
                return FALSE;

            // The action runs after the bus has had its answer: it may open a menu or a message
            // box with a loop of its own, which must not run inside the bus's dispatch.
            const auto type = offered[static_cast<size_t> (index)].type;
            // A SafePointer and a fresh handler lookup guard against the component being deleted,
            // or its handler changing, before the queued call runs.
            juce::Component::SafePointer<juce::Component> target (&handler->getComponent());
            juce::MessageManager::callAsync (
                [target, type]
                {
                    if (target != nullptr)
                        if (auto* current = target->getAccessibilityHandler())
                            current->getActions().invoke (type);
                });
            // TRUE means only that the action was queued, not that it has run.
            return TRUE;
        }

        gint getNActions (AtkAction* object)
        {
            auto* handler = handlerOfInstance (object);
            return handler != nullptr ? static_cast<gint> (actionsOf (*handler).size()) : 0;
        }

        const gchar* getActionName (AtkAction* object, gint index)
        {
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr)
                return nullptr;
            const auto offered = actionsOf (*handler);
            if (index < 0 || index >= static_cast<gint> (offered.size()))
                return nullptr;
            // Points into the constant table, which lives as long as the process, so nothing is
            // copied.
            return offered[static_cast<size_t> (index)].name;
        }

        void actionInit (gpointer iface, gpointer)
        {
            auto* action = static_cast<AtkActionIface*> (iface);
            action->do_action = doAction;
            action->get_n_actions = getNActions;
            action->get_name = getActionName;
            // There are no translations: the localized name is the same name as on the bus.
            action->get_localized_name = getActionName;
        }

        //==============================================================================
        // AtkValue

        void getValueAndText (AtkValue* object, gdouble* value, gchar** text)
        {
            *value = 0.0;
            // ATK may pass a null text pointer when it wants only the number.
            if (text != nullptr)
                *text = nullptr;
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr || handler->getValueInterface() == nullptr)
                return;
            *value = handler->getValueInterface()->getCurrentValue();
            if (text != nullptr)
                *text = g_strdup (handler->getValueInterface()->getCurrentValueAsString().toRawUTF8());
        }

        AtkRange* getRange (AtkValue* object)
        {
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr || handler->getValueInterface() == nullptr)
                return nullptr;
            const auto range = handler->getValueInterface()->getRange();
            // An invalid range reports no range at all rather than an empty one.
            if (! range.isValid())
                return nullptr;
            return atk_range_new (range.getMinimumValue(), range.getMaximumValue(), nullptr);
        }

        gdouble getIncrement (AtkValue* object)
        {
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr || handler->getValueInterface() == nullptr)
                return 0.0;
            return handler->getValueInterface()->getRange().getInterval();
        }

        void setValue (AtkValue* object, const gdouble value)
        {
            auto* handler = handlerOfInstance (object);
            // A read-only value ignores the request without reporting it.
            if (handler != nullptr && handler->getValueInterface() != nullptr &&
                ! handler->getValueInterface()->isReadOnly())
                handler->getValueInterface()->setValue (value);
        }

        void valueInit (gpointer iface, gpointer)
        {
            auto* value = static_cast<AtkValueIface*> (iface);
            value->get_value_and_text = getValueAndText;
            value->get_range = getRange;
            value->get_increment = getIncrement;
            value->set_value = setValue;
        }

        //==============================================================================
        // AtkText: the text as the user reads it; lines and characters (a word or sentence is
        // given as its line, which is what the texts here hold).

        juce::String wholeText (gpointer object)
        {
            auto* handler = handlerOfInstance (object);
            return handler != nullptr ? textOf (*handler) : juce::String();
        }

        gchar* substring (const juce::String& text, int start, int end)
        {
            const auto length = text.length();
            // An end that is negative or past the text means the end of the text, and start is
            // clamped to 0..end. Example: on "Hello", (2, -1) gives "llo", and (7, 3) gives ""
            // because start becomes 3.
            if (end < 0 || end > length)
                end = length;
            start = juce::jlimit (0, end, start);
            return g_strdup (text.substring (start, end).toRawUTF8());
        }

        gchar* getText (AtkText* object, gint start, gint end)
        {
            return substring (wholeText (object), start, end);
        }

        gint getCharacterCount (AtkText* object)
        {
            return wholeText (object).length();
        }

        gunichar getCharacterAtOffset (AtkText* object, gint offset)
        {
            const auto text = wholeText (object);
            // Offsets outside the text read as character 0.
            return offset >= 0 && offset < text.length() ? static_cast<gunichar> (text[offset]) : 0;
        }

        gint getCaretOffset (AtkText* object)
        {
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr || handler->getTextInterface() == nullptr)
                return -1;
            return handler->getTextInterface()->getTextInsertionOffset();
        }

        gchar* stringAt (AtkText* object, gint offset, bool byCharacter, gint* start, gint* end)
        {
            const auto text = wholeText (object);
            const auto length = text.length();
            // The offset is clamped to 0..length, so a character asked for at length comes back
            // empty.
            offset = juce::jlimit (0, length, static_cast<int> (offset));
            int from = offset, to = offset;
            if (byCharacter)
            {
                to = juce::jmin (length, offset + 1);
            }
            else
            {
                // Walks back to the previous line break and forward past the next one. Example: on
                // "ab\ncd", offset 4 gives "cd" (3 to 5), and offset 1 gives "ab\n" (0 to 3).
                while (from > 0 && text[from - 1] != '\n')
                    --from;
                while (to < length && text[to] != '\n')
                    ++to;
                if (to < length)
                    ++to; // a line ends after its line break
            }
            *start = from;
            *end = to;
            return substring (text, from, to);
        }

        gchar* getStringAtOffset (AtkText* object, gint offset, AtkTextGranularity granularity, gint* start,
                                  gint* end)
        {
            // Every granularity other than character is answered with the whole line.
            return stringAt (object, offset, granularity == ATK_TEXT_GRANULARITY_CHAR, start, end);
        }

        gchar* getTextAtOffset (AtkText* object, gint offset, AtkTextBoundary boundary, gint* start,
                                gint* end)
        {
            // Word, sentence and line boundaries alike are answered with the whole line.
            return stringAt (object, offset, boundary == ATK_TEXT_BOUNDARY_CHAR, start, end);
        }

        gint getNSelections (AtkText* object)
        {
            auto* handler = handlerOfInstance (object);
            if (handler == nullptr || handler->getTextInterface() == nullptr)
                return 0;
            // A handler has one selection range at most, so the count is 0 or 1.
            return handler->getTextInterface()->getSelection().isEmpty() ? 0 : 1;
        }

        gchar* getSelection (AtkText* object, gint index, gint* start, gint* end)
        {
            *start = *end = 0;
            auto* handler = handlerOfInstance (object);
            // Only index 0 exists; the zero offsets set above stand for any other index.
            if (index != 0 || handler == nullptr || handler->getTextInterface() == nullptr)
                return nullptr;
            const auto selection = handler->getTextInterface()->getSelection();
            *start = selection.getStart();
            *end = selection.getEnd();
            // The offsets are the handler's selection range as it is; substring clamps them to the
            // text.
            return substring (wholeText (object), *start, *end);
        }

        void textInit (gpointer iface, gpointer)
        {
            auto* text = static_cast<AtkTextIface*> (iface);
            text->get_text = getText;
            text->get_character_count = getCharacterCount;
            text->get_character_at_offset = getCharacterAtOffset;
            text->get_caret_offset = getCaretOffset;
            text->get_string_at_offset = getStringAtOffset;
            text->get_text_at_offset = getTextAtOffset;
            text->get_n_selections = getNSelections;
            text->get_selection = getSelection;
        }

        //==============================================================================
        /** One GObject type per set of interfaces, so that an object offers only the interfaces
            its handler has. */
        enum InterfaceBits
        {
            // Four bits give 16 combinations, which is the size of typeFor's cache.
            actionBit = 1,
            valueBit = 2,
            textBit = 4,
            windowBit = 8
        };

        GType typeFor (int interfaces)
        {
            // GLib registers a type name only once, so each combination is registered on first use
            // and reused after that.
            static std::array<GType, 16> types{};
            auto& type = types[static_cast<size_t> (interfaces)];
            if (type != 0)
                return type;

            GTypeInfo info{};
            info.class_size = sizeof (AccessibleClass);
            info.class_init = classInit;
            info.instance_size = sizeof (Accessible);
            // Example: action and text (1 | 4) is registered as SandoloAccessible5.
            const auto name = "SandoloAccessible" + std::to_string (interfaces);
            type = g_type_register_static (ATK_TYPE_OBJECT, name.c_str(), &info, GTypeFlags (0));

            const GInterfaceInfo component{ componentInit, nullptr, nullptr };
            // Every object, the application included, offers the component interface; the other
            // interfaces depend on the bits.
            g_type_add_interface_static (type, ATK_TYPE_COMPONENT, &component);
            if ((interfaces & actionBit) != 0)
            {
                const GInterfaceInfo action{ actionInit, nullptr, nullptr };
                g_type_add_interface_static (type, ATK_TYPE_ACTION, &action);
            }
            if ((interfaces & valueBit) != 0)
            {
                const GInterfaceInfo value{ valueInit, nullptr, nullptr };
                g_type_add_interface_static (type, ATK_TYPE_VALUE, &value);
            }
            if ((interfaces & textBit) != 0)
            {
                const GInterfaceInfo text{ textInit, nullptr, nullptr };
                g_type_add_interface_static (type, ATK_TYPE_TEXT, &text);
            }
            if ((interfaces & windowBit) != 0)
            {
                // A window has no functions, only the signals the bridge announces windows by.
                const GInterfaceInfo window{ nullptr, nullptr, nullptr };
                g_type_add_interface_static (type, ATK_TYPE_WINDOW, &window);
            }
            return type;
        }

        AtkObject* make (int interfaces, Data* data)
        {
            // Data is attached before atk_object_initialize, so no later question finds the object
            // without it; until then, the zeroed instance reads as having no Data.
            auto* object = static_cast<AtkObject*> (g_object_new (typeFor (interfaces), nullptr));
            reinterpret_cast<Accessible*> (object)->data = data;
            atk_object_initialize (object, nullptr);
            // The caller owns the one reference that g_object_new returned.
            return object;
        }

        // Only ever sets bits; statesOf starts from zero, so a state that is false stays clear.
        void setState (uint64_t& states, AtkStateType state, bool isSet)
        {
            if (isSet)
                states |= uint64_t (1) << state;
        }
    } // namespace

    //==============================================================================
    void setTree (Tree* tree)
    {
        // With no tree, objects still answer for their own component but cannot reach their
        // parents or children.
        currentTree = tree;
    }

    AtkObject* createApplication (const juce::String& name)
    {
        auto* data = new Data();
        data->isApplication = true;
        data->applicationName = name.toStdString();
        // No interfaces beyond component; without a component, the application answers only its
        // role, name and children.
        return make (0, data);
    }

    AtkObject* create (juce::Component& component)
    {
        // The interfaces are fixed when the object is made; a handler that later gains a value or
        // text interface keeps the type it was created with.
        auto* handler = component.getAccessibilityHandler();
        int interfaces = 0;
        if (handler != nullptr)
        {
            interfaces |= actionsOf (*handler).empty() ? 0 : actionBit;
            interfaces |= handler->getValueInterface() != nullptr ? valueBit : 0;
            interfaces |= handler->getTextInterface() != nullptr ? textBit : 0;
        }
        // The window bit comes from being on the desktop, not from the handler, so a component
        // with no handler can still be a window.
        interfaces |= component.isOnDesktop() ? windowBit : 0;

        auto* data = new Data();
        data->component = &component;
        return make (interfaces, data);
    }

    void detach (AtkObject* object)
    {
        // The object stays alive for the references ATK holds, but from now on every answer about
        // it is empty or defunct.
        if (auto* data = dataOf (object))
            data->component = nullptr;
    }

    juce::AccessibilityHandler* handlerOf (AtkObject* object)
    {
        return handlerOfInstance (object);
    }

    std::vector<juce::AccessibilityHandler*> windows()
    {
        std::vector<juce::AccessibilityHandler*> result;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = desktop.getComponent (i))
                if (window->isVisible())
                    if (auto* handler = window->getAccessibilityHandler())
                        result.push_back (handler);
        // In desktop order, leaving out hidden windows and windows without a handler.
        return result;
    }

    std::vector<juce::AccessibilityHandler*> childrenOf (juce::AccessibilityHandler* handler)
    {
        // nullptr stands for the application, whose children are the windows.
        if (handler == nullptr)
            return windows();
        return handler->getChildren();
    }

    juce::String nameOf (const juce::AccessibilityHandler& handler)
    {
        // Falls back step by step: the title first, then the text for a label, then the
        // component's name for a window; anything else may stay empty.
        auto name = handler.getTitle();
        // A text the user only reads is told by its text, as a label is.
        if (name.isEmpty() && roleOf (handler) == ATK_ROLE_LABEL)
            name = textOf (handler);
        if (name.isEmpty() && handler.getComponent().isOnDesktop())
            name = handler.getComponent().getName();
        return name;
    }

    juce::String descriptionOf (const juce::AccessibilityHandler& handler)
    {
        const auto description = handler.getDescription();
        // The help text stands in when there is no description.
        return description.isNotEmpty() ? description : handler.getHelp();
    }

    juce::String valueTextOf (const juce::AccessibilityHandler& handler)
    {
        auto* value = handler.getValueInterface();
        return value != nullptr ? value->getCurrentValueAsString() : juce::String();
    }

    juce::String textOf (const juce::AccessibilityHandler& handler)
    {
        auto* text = handler.getTextInterface();
        // Protected text is reported as empty, so neither its text nor a name built from it
        // carries the characters.
        if (text == nullptr || text->isDisplayingProtectedText())
            return {};
        return text->getText ({ 0, text->getTotalNumCharacters() });
    }

    uint64_t statesOf (const juce::AccessibilityHandler& handler)
    {
        const auto& component = handler.getComponent();
        const auto state = handler.getCurrentState();
        const auto enabled = component.isEnabled();
        uint64_t states = 0;
        // ENABLED and SENSITIVE are kept equal because readers may check either one.
        setState (states, ATK_STATE_ENABLED, enabled);
        setState (states, ATK_STATE_SENSITIVE, enabled);
        setState (states, ATK_STATE_VISIBLE, component.isVisible());
        // An element the framework keeps reachable while scrolled out of view (a menu's items)
        // counts as within its parent.
        setState (states, ATK_STATE_SHOWING, component.isShowing() && handler.isVisibleWithinParent());
        // Focusable needs the handler's state and also either a component that wants keyboard
        // focus or a window.
        setState (states, ATK_STATE_FOCUSABLE,
                  state.isFocusable() && (component.getWantsKeyboardFocus() || component.isOnDesktop()));
        // A window counts as focused only through its handler; keyboard focus somewhere inside it
        // does not mark the window itself.
        setState (states, ATK_STATE_FOCUSED,
                  handler.hasFocus (false) ||
                      (component.hasKeyboardFocus (false) && ! component.isOnDesktop()));
        setState (states, ATK_STATE_CHECKABLE, state.isCheckable());
        setState (states, ATK_STATE_CHECKED, state.isChecked());
        setState (states, ATK_STATE_EXPANDABLE, state.isExpandable());
        setState (states, ATK_STATE_EXPANDED, state.isExpanded());
        setState (states, ATK_STATE_COLLAPSED, state.isCollapsed());
        setState (states, ATK_STATE_SELECTABLE, state.isSelectable());
        setState (states, ATK_STATE_SELECTED, state.isSelected());
        setState (states, ATK_STATE_MULTISELECTABLE, state.isMultiSelectable());
        setState (states, ATK_STATE_BUSY, isIndeterminate (handler));

        if (component.isOnDesktop())
        {
            // ACTIVE follows the native peer's focus, and the bridge turns changes of it into
            // activate and deactivate.
            setState (states, ATK_STATE_ACTIVE,
                      component.getPeer() != nullptr && component.getPeer()->isFocused());
            setState (states, ATK_STATE_MODAL, component.isCurrentlyModal (false));
        }

        if (auto* text = handler.getTextInterface())
        {
            setState (states, ATK_STATE_EDITABLE, ! text->isReadOnly());
            setState (states, ATK_STATE_READ_ONLY, text->isReadOnly());
            // Editable text always counts as multi-line here; read-only text counts as multi-line
            // only when it holds a line break.
            setState (states, ATK_STATE_MULTI_LINE,
                      ! text->isReadOnly() || textOf (handler).containsChar ('\n'));
        }
        else if (auto* value = handler.getValueInterface())
        {
            // Progress bars are left out of read-only, although their value cannot be set.
            setState (states, ATK_STATE_READ_ONLY,
                      value->isReadOnly() && roleOf (handler) != ATK_ROLE_PROGRESS_BAR);
        }
        return states;
    }
} // namespace AtkAccessible
