// The machinery every roster change goes through: events to local clients
// (with the mute of a large sync batch), saving the roster state and the
// roster change pattern, whose last step publishes the roster for the other
// Devices. A failed save reaches the caller, and the edit it would have
// stored is taken back from memory (RosterEdit); a sealing failure is
// logged at error level under zelto::app and the next publication carries
// the change.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/state/records/roster/api_event.hpp"
#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/records/roster/routine.hpp"
#include "runner/src/state/store/roster_state.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {

inline constexpr std::string_view saving_state_text = "saving state";

// Sends the event to every subscribed local client; while the App is muted
// the roster, message, chat-removal and usage events are dropped. With no
// client subscribed the event is dropped without a word.
void broadcast_event(app::App& app, roster::Event event);

// Writes a copy of the roster state to the store; a failure is logged
// ("saving state") and returned. Memory keeps what it holds either way:
// callers that must not keep an unsaved change edit through RosterEdit.
Status save_state(app::App& app);
Status save_state_unless_muted(app::App& app);

// One edit of the roster. Made before the state is changed: it takes the
// App's roster edit lock for its life and keeps the roster lists as they
// stand. The caller changes the state under its lock and then commits. A
// save that fails puts back every roster list the edit changed (one that
// something else changed since is left as it is: that change's own save
// carries both) and returns the save's error; nothing is published or
// announced then. An edit dropped without a save changes nothing back: it
// is for refusals that changed nothing.
class RosterEdit {
 public:
  // The roster lists a failed save puts back: not the sync bookkeeping
  // (applied blob ids, presence, stamps), which only grows beside edits and
  // whose copy at every edit would cost more than the edit.
  struct Lists {
    std::vector<roster::Device> devices;
    std::vector<roster::Bot> bots;
    std::vector<chat::Chat> chats;
    std::vector<roster::Routine> routines;
    roster::AutoReview auto_review;
    std::vector<std::string> group_deletes;
    std::vector<std::string> blob_deletes;
    std::map<std::string, double> deleted_chats;
  };

  explicit RosterEdit(app::App& app);
  RosterEdit(const RosterEdit&) = delete;
  RosterEdit& operator=(const RosterEdit&) = delete;

  // Save unless muted, then publish the roster and announce roster.changed.
  Status commit();
  // Only the save (unless muted): for a change that is not published.
  Status save();
  // For a caller that saves with a store call of its own: the state to
  // write, then the outcome of that write (a failure is put back, logged
  // and returned), then announce().
  store::RosterState copy_to_save();
  Status check_saved(Status saved);
  // Publish the roster and broadcast roster.changed; ends the edit (the
  // lock is released), so it comes last.
  void announce();

 private:
  app::App& app_;
  std::unique_lock<std::mutex> lock_;
  Lists before_;
  Lists saved_;
};

inline constexpr std::string_view encrypting_roster_text = "encrypting roster";
inline constexpr std::string_view saving_roster_stamp_text = "saving the stamp of the published roster";

// Sends every local client roster.changed with the current state: devices,
// bots, chats (header, unread count, usage), routines, auto-review,
// providers, models. The event is built and sent under the roster room's
// announce lock, so announcements reach the clients in the order of the
// states they carry: a client never sees an older roster after a newer one.
void announce_roster_changed(app::App& app);

// Seals the roster (bots, chat headers, routines, auto-review) under the
// account key and queues it in the slot "roster", stamped past every
// roster this Device took in (take_roster_stamp). Nothing without a
// machine record or with an account key that does not decode.
void publish_roster(app::App& app);

// Queues the roster held again under the stamp it holds, for a relay whose
// one roster slot lost it to an older put: a Device that took the older
// one takes this, and the Devices that hold it pass it over as theirs.
void republish_held_roster(app::App& app);

}  // namespace zelto::roster
