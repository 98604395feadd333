// Process start-up: assembles the application on the framework, has the
// context built on its own thread, and hands the main thread to the event
// loop. Does not return; every start-up failure ends the process with 101.
#pragma once

namespace kestrix {

[[noreturn]] void run();

}  // namespace kestrix
