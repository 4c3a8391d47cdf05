/*
 * Keeps one state per load so that each load is reported to the host at most once, whichever of
 * failure, end or time-out comes first.
 */
#include "web/bridge/ZMLoadTracker.h"

ZMLoadTracker::Outcome ZMLoadTracker::started() {
    state_ = State::Provisional;
    return Outcome::None;
}

ZMLoadTracker::Outcome ZMLoadTracker::committed() {
    if (state_ == State::Provisional) state_ = State::Committed;
    return Outcome::None;
}

ZMLoadTracker::Outcome ZMLoadTracker::failed() {
    // The old state decides the outcome, so it is saved before being overwritten.
    State was = state_;
    state_ = State::Failed;
    if (was == State::Provisional) return Outcome::ProvisionalFailed;
    if (was == State::Committed) return Outcome::Failed;
    return Outcome::None;  // already reported, or no load
}

ZMLoadTracker::Outcome ZMLoadTracker::finished() {
    // The view reports the end of a failed load as finished too.
    State was = state_;
    state_ = State::Idle;
    return was == State::Committed ? Outcome::Finished : Outcome::None;
}

ZMLoadTracker::Outcome ZMLoadTracker::timedOut() {
    if (state_ == State::Committed) {
        // Neither loading nor committed any more, so a later finished or failed yields None.
        state_ = State::TimedOutFinished;
        return Outcome::Finished;
    }
    if (state_ != State::Provisional) return Outcome::None;
    state_ = State::Failed;
    return Outcome::ProvisionalFailed;
}
