/*
 * Drives one frame by calling the clock, scheduler, scenes, components and routines in a fixed
 * order, and resets the same parts for tests.
 */
#include "host/engine/player_loop.h"

#include "host/engine/application.h"
#include "host/engine/resources.h"
#include "host/engine/scene_manager.h"
#include "host/engine/world.h"
#include "host/errors.h"
#include "host/tasks/clock.h"
#include "host/tasks/routine.h"
#include "host/tasks/scheduler.h"

namespace corvane::host::engine {

void PlayerLoop::RunFrame() {
  World& w = W();
  // Thrown before `leave` exists, so the outer frame's flag stays set.
  if (w.in_frame) throw InvalidOperationException("A frame cannot run inside a frame.");
  w.in_frame = true;
  // Clears the flag on an exception too; otherwise every later frame would be refused.
  struct Leave {
    ~Leave() { W().in_frame = false; }
  } leave;
  using tasks::Phase;
  tasks::Clock::BeginFrame();
  tasks::Scheduler::RunPosted();
  SceneManager::RunPendingLoads();
  EngineAccess::RunStart();
  // The argument selects the pass: false for Update, true below for LateUpdate.
  EngineAccess::RunUpdate(false);
  tasks::Scheduler::RunPhase(Phase::Update);
  tasks::Routines::Run(Phase::Update);
  EngineAccess::RunUpdate(true);
  tasks::Scheduler::RunPhase(Phase::AfterLateUpdate);
  RectTransform::SendDimensionNotices();
  tasks::Scheduler::RunPhase(Phase::EndOfFrame);
  tasks::Routines::Run(Phase::EndOfFrame);
  EngineAccess::FinishFrame();
}

bool PlayerLoop::InFrame() { return W().in_frame; }

void ResetEngineForTest(bool manual_clock) {
  // Routines and tasks first: they may hold references into the objects.
  tasks::Routines::Reset();
  tasks::Scheduler::Reset();
  ResetWorld();
  // Repeated to drop anything ResetWorld may have queued while removing objects.
  tasks::Scheduler::Reset();
  SceneManager::ResetForTest();
  tasks::Clock::Reset(manual_clock);
  tasks::Scheduler::BindMainThread();
  Application::ResetForTest();
  Screen::ResetForTest();
  Resources::ResetForTest();
}

}  // namespace corvane::host::engine
