/*
 * Reaches the App's `sign_ins` member, by const reference when the App is const.
 */
#include "runner/src/state/sign_ins/sign_ins_room.hpp"

#include "runner/src/state/app/app.hpp"

namespace zelto::sign_ins {

SignInsRoom& room(app::App& app) { return app.sign_ins; }
const SignInsRoom& room(const app::App& app) { return app.sign_ins; }

}  // namespace zelto::sign_ins
