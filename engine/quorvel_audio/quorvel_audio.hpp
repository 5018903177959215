#pragma once
// The audio package: sources and their loader, playback records, sinks and the plugin.
#include "quorvel_audio/plugin.hpp"
