#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include "controlplane/control_plane.h"
#include "controlplane/records.h"

// Pieces shared by manual and quick connect, disconnect and the late-reply path.

// Joins the parts of the status card's detail line: a blank, a bullet and a blank.
QString detail_line(const QStringList& parts);

// Ends session at plane with token (POST /api/sessions/{session_id}/disconnect, 5 s). Sends nothing
// for a record without session_id; the reply and any failure are ignored. Blocks; for worker
// threads.
void end_session(ControlPlane& plane, const std::string& token, const SessionRecord& session);

// Ends every session of the account holding token (POST /api/sessions/disconnect-all, 5 s), when a
// token is held; the reply and any failure are ignored. Blocks; for worker threads.
void end_all_sessions(ControlPlane& plane, const std::optional<std::string>& token);
