#pragma once
// The load events of one web view turned into what a page host reacts to: a load that finished, one that
// failed after the page had started to arrive, and one that failed before (including a time-out). A page
// that arrived but whose load never ends (a part of it that never comes) counts as finished at the time-out.
class ZMLoadTracker {
public:
    enum class Outcome { None, Finished, Failed, ProvisionalFailed };

    Outcome started();
    Outcome redirected() { return Outcome::None; }
    Outcome committed();
    Outcome failed();
    Outcome finished();
    // The load's time-out passed: a load that has not committed fails by it, one that has counts as finished
    // (the load goes on; its own end then reports nothing more).
    Outcome timedOut();

    bool loading() const { return state_ == State::Provisional || state_ == State::Committed; }
    bool committedYet() const { return state_ == State::Committed; }

private:
    enum class State { Idle, Provisional, Committed, Failed, TimedOutFinished };
    State state_ = State::Idle;
};
