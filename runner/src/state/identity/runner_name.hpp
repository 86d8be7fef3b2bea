// How texts name this Runner to the people who read them on other Devices.
#pragma once

#include <string>

namespace zelto::app {
class App;
}

namespace zelto::identity {


// The name of this Device's roster record; "this Runner" without one.
std::string get_runner_name(const app::App& app);

}  // namespace zelto::identity
