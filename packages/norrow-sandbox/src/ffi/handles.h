#pragma once
// The records behind the handles of the exported interface. Members are declared so that they are
// released in the order the handles promise: the object first, then the runtime it used.

#include <memory>
#include <utility>

#include "base/unique_fd.h"
#include "model/sandbox_child.h"
#include "model/sandbox_command.h"
#include "model/sandbox_env.h"
#include "norrow_sandbox.h"
#include "util/runtime.h"

struct SandboxCommandHandle {
    norrow::SandboxCommand command;
};

struct EnvHandle {
    std::shared_ptr<norrow::Runtime> runtime;
    norrow::SharedEnv env;
};

// Holds its own share of the runtime, so its environment handle may be freed first.
struct ChildHandle {
    std::shared_ptr<norrow::Runtime> runtime;
    norrow::SandboxChild child;
};

// The one record behind PipeReader and PipeWriter: the parent's end of one pipe of a child,
// independent of the child once taken.
struct PipeHandle {
    tarn::base::UniqueFd fd;
};
