#pragma once

#include <exception>
#include <functional>

// Where an exception that leaves an event handler goes: the application's
// global exception handler, once there is one.
using ExceptionSink = std::function<void(std::exception_ptr)>;
void SetExceptionSink(ExceptionSink sink);

// Runs an event handler; whatever it throws goes to the exception sink,
// never through Qt's frames. Without a sink it is dropped.
void DeliverEvent(const std::function<void()>& handler) noexcept;
