#pragma once

#include <string>

#include "base/palette.h"
#include "controlplane/records.h"

class QWidget;
class UsageFigures;

// The modal pop-ups of the main screen, owned by owner and destroyed when they close.

// The exit-node details: id, online state, location, speeds, latency and reputation.
void open_provider_details(const Palette& C, QWidget* owner, const ProviderRecord& record);

// The usage chart of kind: "download", "upload", else sessions, drawn from the account's figures
// by day as the control plane last gave them, and again whenever they change while it is open.
void open_stats_chart(const Palette& C, QWidget* owner, const std::string& kind,
                      const UsageFigures& figures);
