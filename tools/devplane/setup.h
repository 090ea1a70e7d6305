#pragma once

#include "tools/devplane/nodes.h"
#include "tools/devplane/options.h"

#include <filesystem>
#include <vector>

// Creates the data directory (owner-only) when missing and checks that an existing one
// belongs to this user and is not writable by others. Throws std::runtime_error otherwise.
void prepare_data_dir(const std::filesystem::path& dir);

// The exit nodes of this run: the demo nodes, N generated ones or those of the nodes file,
// with the --exit-node settings applied. Throws std::invalid_argument for a bad nodes file.
std::vector<ExitNode> nodes_for(const Options& options);

// Points the node named by option at a locally run WireGuard peer, adding the node when no node
// has that id.
void apply_exit_node(std::vector<ExitNode>& nodes, const ExitNodeOption& option);
