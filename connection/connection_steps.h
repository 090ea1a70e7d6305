#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

#include "controlplane/control_plane.h"
#include "controlplane/records.h"

class KLROClient;

// Pieces shared by manual and quick connect, disconnect and the late-reply path.

// Joins the parts of the status card's detail line: a blank, a bullet and a blank.
QString detail_line(const QStringList& parts);

// The status card, the button and the status line in their connected form.
void show_connected_state(KLROClient& client, const QString& detail);
// The same in their disconnected form.
void show_disconnected_state(KLROClient& client);

// Ends session at plane with token (POST /api/sessions/{session_id}/disconnect,
// 5 s). Sends nothing for a record without session_id; the reply and any failure are ignored.
// Blocks; for worker threads.
void end_session(ControlPlane& plane, const std::string& token, const SessionRecord& session);

// Checks session's configuration, writes it as "{tunnel name}.conf" and brings its tunnel up on a
// worker thread, then calls up on the UI thread. When the configuration is refused, cannot be
// written or the tunnel does not come up, the failure goes on the status line instead, the
// granted session is ended and forgotten, and the action is over. A result that has become stale by
// the time it arrives takes the tunnel down again and ends the session.
void bring_session_up(KLROClient& client, const std::string& provider_id,
                      const SessionRecord& session, std::function<bool()> stale,
                      std::function<void()> up);
