#include "app/bindings/preferences_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/navigation_visibility.hpp"

namespace velmora::app {

namespace p = velmora::preferences;

void register_preferences_actions() {
  ActionBinder<> bind;
  bind("settings/capabilities_read", &p::capabilities_read);
  bind("settings/capabilities_update", &p::update_enabled_capabilities);
  bind("settings/navigation_read", &p::read_navigation_visibility);
  bind("settings/navigation_update", &p::update_navigation_visibility);
}

}  // namespace velmora::app
