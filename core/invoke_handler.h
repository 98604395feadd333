// The command dispatcher: the one function the framework calls for every
// call of an application command from the page.
//
// Only whole names match (byte for byte). Synchronous commands read their
// arguments, run and answer before invoke_handler returns, on the calling
// (main) thread, one at a time. Spawned commands are moved whole onto a
// runtime worker, which reads their arguments and answers from there.
#pragma once

#include "framework/app_handle.h"
#include "framework/invocation.h"

#include <string_view>
#include <vector>

namespace kestrix {

// Answers false, settling nothing, when the name is not a command.
bool invoke_handler(framework::Invocation&& invocation);

// The names of every command, in table order (for tests and tools).
std::vector<std::string_view> command_names();

// The setup hook the application and the headless runner share.
common::Result<void> setup_hook(framework::AppHandle& app);

}  // namespace kestrix
