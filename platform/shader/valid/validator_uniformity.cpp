// Validation: WGSL's uniformity analysis. A function becomes a graph of control-flow and value
// nodes, each edge pointing from a node to one it depends on; a requirement (derivatives and
// implicit-level sampling, with the severity of `derivative_uniformity`; subgroup and quad
// operations, with that of `subgroup_uniformity`; barriers and workgroupUniformLoad, always
// errors) fails when a path leads from it to the node of non-uniform values. Statements follow their behaviours (next,
// return, break, continue): control flow is uniform again after a statement that can only end by falling through, and
// code no statement falls through to is not analysed. Functions are analysed callee first and
// summarised as tags that each call applies.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "shader/ir_visit.hpp"
#include "shader/valid/validator_internal.hpp"

namespace shader::valid::detail {

// Named rather than anonymous: the analysis class, declared in the shared header, holds them.
namespace uniformity_graph {

// edge and require ignore this value and join returns its other operand, so uniform values cost no
// nodes and an expression built from uniform operands stays kNone. It is not an index into
// labels_, so it must not be used as the origin of an edge.
constexpr uint32_t kNone = 0xFFFFFFFFu;  // no node: uniform wherever it is used
// run creates nodes 0 and 1 before it does anything else, and these two constants rely on that; a
// node made earlier would shift both. Node 0 gets no outgoing edges, so a search that reaches it
// ends there.
constexpr uint32_t kMayBeNonUniform = 0;
constexpr uint32_t kStart = 1;         // control flow where the function begins
// Doubles as the "no tag" value in summaries: require drops any severity at or above it, and the
// searches in summarise run over the severities below it.
constexpr uint8_t kNoRequirement = 3;  // severities 0 error, 1 warning, 2 info, as DiagnosticSeverity

// Each statement yields a set of these bits. Code that asks whether control flow is uniform again
// compares the whole set with kNext instead of testing the bit: kNext | kReturn can also fall
// through, but then which invocations do so may depend on a branch.
enum Behaviour : uint8_t { kNext = 1, kReturn = 2, kBreak = 4, kContinue = 8 };

// What makes a node's value or control flow what it is, for the diagnostic.
enum class Why : uint8_t {
  None,
  Condition,
  Input,
  Global,
  PointerParameter,
  Atomic,
  Subgroup,
  StorageTexture,
  Derivative,
  CallResult,
  CallPointer,
  Parameter,
  ParameterContents,
  ReturnValue,
  ReturnContents
};
enum class Need : uint8_t {
  Derivative,
  Sample,
  Subgroup,
  Barrier,
  UniformLoad,
  UniformLoadPointer,
  Call,
  Argument,
  ArgumentContents
};

// One label per node, at the node's own index in labels_. Nodes made for joins, loops and loop
// variables keep Why::None; why_text gives no text for them, so a diagnostic passes over them to a
// node that can be explained.
struct NodeLabel {
  Span span;
  Why why = Why::None;
  uint32_t extra = 0;  // argument, global or function index
};
struct Trigger {
  Need need = Need::Derivative;
  Span span;
  uint32_t callee = 0;
  uint32_t param = 0;
};
// The trigger is kept as an index because summarise hands it from node to node while searching;
// when the search arrives at node 0, the index tells which operation to report.
struct Requirement {
  uint32_t node;
  uint32_t trigger;
  uint8_t severity;
};

// Writes `sev` only when it returns true, so callers must not read it otherwise. Gathers are left
// out, as are samples whose level is neither Auto nor Bias, since those do not take their level
// from implicit derivatives.
bool needs_derivatives(const Expression& e, DiagnosticSeverity& sev) {
  if (const auto* d = e.get_if<expr::Derivative>()) {
    sev = d->uniformity;
    return true;
  }
  const auto* s = e.get_if<expr::ImageSample>();
  if (s && !s->gather && (s->level == SampleLevel::Auto || s->level == SampleLevel::Bias)) {
    sev = s->uniformity;
    return true;
  }
  return false;
}

}  // namespace uniformity_graph

using namespace uniformity_graph;

// A function's tags, as its calls apply them.
struct UniformitySummary {
  // Left at kNoRequirement, the tag puts no condition on where the function is called, because
  // require ignores it when the call is applied.
  uint8_t call_site = kNoRequirement;  // control flow at the call must be uniform, at this severity
  Need inner = Need::Barrier;          // the operation that needs it, for the diagnostic
  Span inner_span;
  std::vector<uint8_t> param_value;     // per parameter: severity of its value's requirement
  std::vector<uint8_t> param_contents;  // per pointer parameter: of what it points to
  bool return_nonuniform = false;
  // The bits can be combined: 3 means the result depends both on the pointer argument itself, such
  // as an index used to form it, and on what it points to.
  std::vector<uint8_t> return_deps;     // per parameter: 1 the result depends on its value, 2 on its contents
  std::vector<uint8_t> ptr_nonuniform;  // per pointer parameter: what it points to may be non-uniform after
  // A square table with one row per parameter written through. With n = 3, entry 1 * 3 + 2 = 5
  // tells what the memory behind parameter 1 owes to parameter 2. A function that leaves that
  // memory alone has bit 2 at 1 * 3 + 1 = 4, so the old contents carry over.
  std::vector<uint8_t> ptr_deps;        // [i * n + j]: what i points to after depends on j (bits as return_deps)
};

// The default severity of 0 makes a finding an error unless it is set otherwise; the finding for a
// function that is too large relies on this.
struct UniformityFinding {
  uint8_t severity = 0;
  std::string detail;
  Span where;
  std::vector<std::pair<Span, std::string>> notes;
};

// One instance serves a whole module, because summaries_ must outlive the function it was made
// for. The walk keeps two things current: cf_, the node of the control flow at this point, and
// cur_, the node of what each followed variable holds. Changes to cur_ go through set, so that a
// branch can be undone and its sibling started from the same state. Once the body is walked,
// summarise searches the finished graph.
class UniformityAnalysis {
 public:
  explicit UniformityAnalysis(const Module& m) : m_(m) {}

  // Analyses one function; findings go to `out` (an error, if any, last).
  void run(const Function& f, std::optional<ShaderStage> stage, const FunctionInfo& fi,
           std::vector<UniformityFinding>& out);

 private:
  // log_ is an undo stack. A position in it serves as a mark: entries above the mark are the
  // changes made since then, and popping them restores the state at the mark.
  struct LogEntry {
    uint32_t slot, old;
    uint32_t seq;  // order of the change: a position holds a later one once it was undone
  };
  // Where a break or continue goes, with the variable states that reach it, each as the
  // changes since the target's body began.
  struct Target {
    // A continue passes over targets where this is false, since a switch catches a break but not a
    // continue.
    bool loop = false;
    size_t mark = 0;
    // States lie end to end, each a run of (slot, node) pairs, and the bounds give where each run
    // stops. Bounds {2, 2, 5} mean a state with two changes, one with none and one with three. The
    // empty state still counts when they are merged: it brings the values the variables had at the
    // mark.
    std::vector<std::pair<uint32_t, uint32_t>> exits, continues;
    std::vector<uint32_t> exit_bounds, continue_bounds;  // end of each state
    // The log when a state was last recorded: a state with no change since is the same.
    size_t exit_log = SIZE_MAX, continue_log = SIZE_MAX;
    uint32_t exit_seq = 0, continue_seq = 0;
    // Targets are reused by nesting depth, so the vectors are cleared but keep their storage.
    // SIZE_MAX cannot equal a log length, which makes sure the first state recorded after a reset
    // is not taken for a repeat.
    void reset(bool is_loop, size_t at) {
      loop = is_loop;
      mark = at;
      exit_log = continue_log = SIZE_MAX;
      exits.clear();
      continues.clear();
      exit_bounds.clear();
      continue_bounds.clear();
    }
  };
  struct Root {
    enum class Kind : uint8_t { None, Local, Argument, Global } kind = Kind::None;
    uint32_t index = 0;
    // Set when the pointer goes through an index or a member. A store through it then leaves the
    // rest of the variable as it was, so the old node has to stay among the dependencies.
    bool partial = false;
  };

  // ---- graph
  uint32_t node(Why why = Why::None, Span sp = {}, uint32_t extra = 0) {
    labels_.push_back(NodeLabel{sp, why, extra});
    return uint32_t(labels_.size() - 1);
  }
  void edge(uint32_t from, uint32_t to) {
    if (to == kNone || from == to) return;
    edges_.emplace_back(from, to);
  }
  // Makes a node only when two different nodes meet: join(5, kNone) and join(5, 5) both give 5,
  // while join(5, 7) gives a new node with edges to both. This keeps the graph small where
  // branches leave a variable unchanged.
  uint32_t join(uint32_t a, uint32_t b) {
    if (a == kNone) return b;
    if (b == kNone || a == b) return a;
    uint32_t n = node();
    edge(n, a);
    edge(n, b);
    return n;
  }
  // A node of its own stands between the user and node 0, because node 0 has no label: the
  // diagnostic takes its text and position from this node.
  uint32_t source(Why why, Span sp, uint32_t extra = 0) {
    uint32_t n = node(why, sp, extra);
    edge(n, kMayBeNonUniform);
    return n;
  }
  void require(uint32_t n, uint8_t severity, Trigger t) {
    if (n == kNone || severity >= kNoRequirement) return;
    triggers_.push_back(t);
    requirements_.push_back(Requirement{n, uint32_t(triggers_.size() - 1), severity});
  }

  // ---- variable state
  void set(uint32_t slot, uint32_t v) {
    // Skipping a set that changes nothing also keeps the log length steady, which lets record
    // notice that a state was already stored.
    if (cur_[slot] == v) return;
    log_.push_back(LogEntry{slot, cur_[slot], ++seq_});
    cur_[slot] = v;
  }
  // Entries are taken newest first, so a slot changed more than once ends with its oldest value.
  // If slot 4 went from 7 to 9 to 12, the pops restore 9 and then 7.
  void undo(size_t mark) {
    while (log_.size() > mark) {
      cur_[log_.back().slot] = log_.back().old;
      log_.pop_back();
    }
  }
  // Appends one pair for each slot changed since the mark, with its present value, however many
  // times it was set. The stamp marks slots already taken, so nothing has to be cleared between
  // calls. A slot that was set back to its old value is still listed, which adds nothing when
  // joined.
  void delta_since(size_t mark, std::vector<std::pair<uint32_t, uint32_t>>& out) {
    ++stamp_b_;
    for (size_t i = log_.size(); i-- > mark;) {
      uint32_t s = log_[i].slot;
      if (seen_b_[s] == stamp_b_) continue;
      seen_b_[s] = stamp_b_;
      out.emplace_back(s, cur_[s]);
    }
  }
  // Records the current state as one that reaches a target.
  void record(size_t mark, std::vector<std::pair<uint32_t, uint32_t>>& states, std::vector<uint32_t>& bounds,
              size_t& last_log, uint32_t& last_seq) {
    const uint32_t top = log_.empty() ? 0 : log_.back().seq;
    // Equal length alone does not prove an equal state, since an undo followed by another set can
    // bring the log back to the same length. The sequence number of the top entry settles it: if
    // that entry was never popped, neither was anything below it. At the mark itself both states
    // are empty, so the number does not matter.
    if (last_log == log_.size() && (last_log == mark || top == last_seq)) return;
    last_log = log_.size();
    last_seq = top;
    const size_t before = states.size();
    delta_since(mark, states);
    bounds.push_back(uint32_t(states.size()));
    // States are copies of what changed since the target began: many jumps after many
    // changes would grow without bound.
    kept_ += states.size() - before;
    // Unwinds the whole walk to run, which turns it into a finding. Targets and stacks left half
    // used are harmless because run resets depth_, deltas_ and log_ before the next function.
    if (kept_ > kMaxKeptStates) throw TooLarge{};
  }
  // Joins k states given as changes from the current one and makes the result current.
  void merge(const std::pair<uint32_t, uint32_t>* data, const uint32_t* bounds, size_t k);

  // ---- walk
  Root root_of(ExprH p) const;
  uint32_t slot_of(const Root& r) const;
  uint32_t contents(const Root& r, Span sp);
  // A null handle, such as a missing operand, counts as uniform.
  uint32_t value(ExprH h) const { return h ? val_[h.index()] : kNone; }
  void expression(ExprH h);
  uint8_t block(const Block& b);
  uint8_t statement(const Statement& s, Span sp);
  uint8_t if_statement(const Statement& s, Span sp);
  uint8_t switch_statement(const Statement& s, Span sp);
  uint8_t loop_statement(const Statement& s, Span sp);
  void call(const Statement& s, Span sp);
  void returning(ExprH value);
  void collect_loop_writes(const Block& b, std::vector<uint32_t>& open);
  uint32_t count_loops(const Statement& s) const;
  bool input_nonuniform(uint32_t index) const;

  // ---- results
  void summarise(const Function& f, std::vector<UniformityFinding>& out);
  UniformityFinding describe(uint8_t severity, uint32_t trigger, const std::vector<uint32_t>& parent);
  std::string what_needs(const Trigger& t) const;
  std::string why_text(const NodeLabel& l) const;
  std::string function_name(uint32_t index) const { return m_.functions.items()[index].name.value_or(""); }

  const Module& m_;
  const Function* f_ = nullptr;
  const FunctionInfo* fi_ = nullptr;
  bool entry_ = false;
  size_t locals_ = 0;

  std::vector<NodeLabel> labels_;
  std::vector<std::pair<uint32_t, uint32_t>> edges_;
  std::vector<Trigger> triggers_;
  std::vector<Requirement> requirements_;
  // Filled in walk order, so a statement must be visited after the Emit that computes its
  // operands; until then an entry reads as kNone.
  std::vector<uint32_t> val_;  // per expression
  std::vector<uint32_t> cur_;  // per slot: locals, then pointer parameters
  std::vector<LogEntry> log_;
  // An entry of seen_a_ or seen_b_ counts only when it equals the current stamp, so a new pass
  // starts with one increment instead of a clear. merge uses the first with acc_ and count_,
  // delta_since the second.
  std::vector<uint32_t> seen_a_, seen_b_, acc_, count_;
  uint32_t stamp_a_ = 0, stamp_b_ = 0, seq_ = 0;
  size_t kept_ = 0;
  struct TooLarge {};
  static constexpr size_t kMaxKeptStates = size_t(1) << 22;
  // Each user notes the size on entry as its base and cuts the vector back to it when done, so
  // nested statements can push freely above their parent's entries. Only offsets are kept across a
  // nested walk, because a push may move the storage.
  std::vector<std::pair<uint32_t, uint32_t>> deltas_;  // a stack of states being joined
  std::vector<Target> targets_;
  // targets_ itself is not shortened. Entries at or beyond this depth are spare and are reset
  // before reuse.
  size_t depth_ = 0;  // targets in use
  uint32_t cf_ = kStart;
  std::vector<uint32_t> param_node_, contents_node_, return_contents_;
  uint32_t return_node_ = kNone;
  std::vector<uint32_t> global_source_;  // per global: its source node in this function
  std::vector<uint32_t> input_source_;
  // Slots each loop writes, loop by loop in walk order.
  std::vector<std::pair<uint32_t, uint32_t>> loop_writes_;
  // During collection its size serves as the loop counter; afterwards entry i is where the writes
  // of loop i begin in loop_writes_, with one extra entry for the end.
  std::vector<uint32_t> loop_first_;
  uint32_t loops_seen_ = 0;
  std::vector<uint32_t> scratch_;
  std::vector<UniformitySummary> summaries_;
};

// A slot takes the join of its values in all k states. A state that does not mention a slot left
// it unchanged, so the current value stands in for it; the caller must therefore have undone to
// the point the states are measured from. With k = 0 nothing arrives and the state is left as it
// is. Results go through set, so an enclosing branch can undo them.
void UniformityAnalysis::merge(const std::pair<uint32_t, uint32_t>* data, const uint32_t* bounds, size_t k) {
  if (k == 0) return;
  ++stamp_a_;
  scratch_.clear();
  uint32_t from = 0;
  for (size_t i = 0; i < k; ++i) {
    for (uint32_t j = from; j < bounds[i]; ++j) {
      auto [slot, v] = data[j];
      if (seen_a_[slot] != stamp_a_) {
        seen_a_[slot] = stamp_a_;
        acc_[slot] = v;
        count_[slot] = 1;
        scratch_.push_back(slot);
      } else {
        acc_[slot] = join(acc_[slot], v);
        ++count_[slot];
      }
    }
    from = bounds[i];
  }
  for (uint32_t slot : scratch_) {
    uint32_t v = acc_[slot];
    // With k = 2, a slot that only the accepting branch stored to has a count of 1, so its value
    // before the `if` is joined in. With a count of 2 both branches replaced it and the old value
    // no longer matters.
    if (count_[slot] < k) v = join(v, cur_[slot]);
    set(slot, v);
  }
}

// Walks from a pointer expression through indexing and member access down to the variable or
// parameter it is based on. Indices met on the way are not looked at here; they reach the result
// through the pointer's own value node. Any other kind of expression gives Kind::None, which
// callers treat as memory that is not followed.
UniformityAnalysis::Root UniformityAnalysis::root_of(ExprH p) const {
  Root r;
  while (p) {
    const Expression& e = f_->expressions[p];
    switch (e.kind()) {
      case ExprKind::LocalVariable:
        r.kind = Root::Kind::Local;
        r.index = uint32_t(e.as<expr::LocalVariable>().local.index());
        return r;
      case ExprKind::FunctionArgument:
        r.kind = Root::Kind::Argument;
        r.index = e.as<expr::FunctionArgument>().index;
        return r;
      case ExprKind::GlobalVariable:
        r.kind = Root::Kind::Global;
        r.index = uint32_t(e.as<expr::GlobalVariable>().global.index());
        return r;
      case ExprKind::Access:
        r.partial = true;
        p = e.as<expr::Access>().base;
        break;
      case ExprKind::AccessIndex:
        r.partial = true;
        p = e.as<expr::AccessIndex>().base;
        break;
      default: return Root{};
    }
  }
  return Root{};
}

// The slot of a variable whose value the analysis follows, or kNone.
uint32_t UniformityAnalysis::slot_of(const Root& r) const {
  if (r.kind == Root::Kind::Local) return uint32_t(r.index);
  // Only pointer parameters that were given a contents node have a slot, so run must set up
  // contents_node_ before anything asks for one. Their slots come after the locals: with 3 locals,
  // parameter 1 has slot 4.
  if (r.kind == Root::Kind::Argument && !entry_ && r.index < contents_node_.size() && contents_node_[r.index] != kNone)
    return uint32_t(locals_ + r.index);
  return kNone;
}

// What a pointer with this root points to, now.
uint32_t UniformityAnalysis::contents(const Root& r, Span sp) {
  // Followed variables answer with their current node, so an earlier uniform store makes a later
  // read uniform. Other memory has no such history: it is a source of non-uniform values if it is
  // private, workgroup or writable storage, and uniform otherwise.
  uint32_t slot = slot_of(r);
  if (slot != kNone) return cur_[slot];
  if (r.kind == Root::Kind::Global) {
    const GlobalVariable& g = m_.global_variables.items()[r.index];
    bool shared = g.space == AddressSpace::Private || g.space == AddressSpace::WorkGroup ||
                  (g.space == AddressSpace::Storage && (g.access & StorageAccess::Store));
    if (!shared) return kNone;
    // One source per global and function is enough, since reads of it have the same cause; the
    // diagnostic then points at the first read met in the walk.
    if (global_source_[r.index] == kNone) global_source_[r.index] = source(Why::Global, sp, r.index);
    return global_source_[r.index];
  }
  if (r.kind == Root::Kind::Argument && r.index < f_->arguments.size()) {
    const TypeInner& t = m_.types[f_->arguments[r.index].ty].inner;
    if (t.kind == TypeKind::Pointer && (t.space == AddressSpace::WorkGroup || t.space == AddressSpace::Private ||
                                        (t.space == AddressSpace::Storage && (t.access & StorageAccess::Store))))
      return source(Why::PointerParameter, sp, r.index);
  }
  return kNone;
}

// Decides for a whole entry point argument. A struct is non-uniform as soon as one member is, so
// reading a workgroup id from a struct that also holds a local invocation id counts as
// non-uniform. A struct without such a member is uniform.
bool UniformityAnalysis::input_nonuniform(uint32_t index) const {
  auto uniform_builtin = [](const std::optional<Binding>& b) {
    if (!b || b->kind != Binding::Kind::BuiltIn) return false;
    BuiltIn x = b->built_in;
    return x == BuiltIn::WorkGroupId || x == BuiltIn::NumWorkGroups || x == BuiltIn::WorkGroupSize ||
           x == BuiltIn::SubgroupSize || x == BuiltIn::NumSubgroups || x == BuiltIn::ViewIndex;
  };
  const FunctionArgument& a = f_->arguments[index];
  if (a.binding) return !uniform_builtin(a.binding);
  const TypeInner& t = m_.types[a.ty].inner;
  for (const auto& mem : t.members)
    if (!uniform_builtin(mem.binding)) return true;
  return t.kind != TypeKind::Struct;
}

// Computes the node of one expression from nodes already computed for its operands. Control flow
// is not included: stores, conditions, returned values and call results add cf_ where they use the
// value.
void UniformityAnalysis::expression(ExprH h) {
  const Expression& e = f_->expressions[h];
  uint32_t v = kNone;
  switch (e.kind()) {
    case ExprKind::FunctionArgument: {
      uint32_t i = e.as<expr::FunctionArgument>().index;
      if (i >= f_->arguments.size()) break;
      if (!entry_) {
        v = param_node_[i];
      } else if (input_nonuniform(i)) {
        if (input_source_[i] == kNone) input_source_[i] = source(Why::Input, f_->expressions.span(h), i);
        v = input_source_[i];
      }
      break;
    }
    case ExprKind::Load: {
      ExprH p = e.as<expr::Load>().pointer;
      // Two things can make a load non-uniform: where it reads, such as a varying array index, and
      // what the memory holds at this point of the walk. The second is taken now, so a later store
      // does not affect it.
      v = join(value(p), contents(root_of(p), f_->expressions.span(h)));
      break;
    }
    case ExprKind::ImageLoad: {
      for_each_operand(e, [&](ExprH o) { v = join(v, value(o)); });
      const TypeInner& img = fi_->expressions[e.as<expr::ImageLoad>().image.index()].inner(m_);
      if (img.kind == TypeKind::Image && img.image_class.kind == ImageClassKind::Storage &&
          (img.image_class.access & StorageAccess::Store))
        v = join(v, source(Why::StorageTexture, f_->expressions.span(h)));
      break;
    }
    // Results are set by the statements that make them.
    case ExprKind::CallResult:
    case ExprKind::AtomicResult:
    case ExprKind::WorkGroupUniformLoadResult:
    case ExprKind::SubgroupBallotResult:
    case ExprKind::SubgroupOperationResult:
    case ExprKind::RayQueryProceedResult:
    // Returning instead of breaking matters here: falling out of the switch would write kNone over
    // the node the statement has stored.
    case ExprKind::RayQueryGetIntersection: return;
    // A value is as non-uniform as its operands; literals and other expressions without operands
    // come out as kNone.
    default: for_each_operand(e, [&](ExprH o) { v = join(v, value(o)); }); break;
  }
  val_[h.index()] = v;
}

// The set starts as kNext, so an empty block falls through. Each statement replaces that bit with
// its own set while the other bits pile up: after `if c { return; }` the set is kNext | kReturn,
// and a following `break` makes it kReturn | kBreak.
uint8_t UniformityAnalysis::block(const Block& b) {
  uint8_t behaviours = kNext;
  for (size_t i = 0; i < b.body.size(); ++i) {
    if (!(behaviours & kNext)) {
      // Nothing falls through to the rest; its loops keep their places in the walk order.
      for (size_t j = i; j < b.body.size(); ++j) loops_seen_ += count_loops(b.body[j]);
      break;
    }
    uint8_t s = statement(b.body[i], i < b.spans.size() ? b.spans[i] : Span{});
    behaviours = uint8_t((behaviours & ~kNext) | s);
  }
  return behaviours;
}

// Must count exactly the loops that collect_loop_writes would number inside this statement. If the
// two differed, later loops would look up another loop's writes.
uint32_t UniformityAnalysis::count_loops(const Statement& s) const {
  if (!s.parts()) return 0;
  uint32_t n = s.kind == StmtKind::Loop ? 1 : 0;
  const CompoundParts& p = *s.parts();
  for (const Block* b : {&p.first, &p.second})
    for (const auto& st : b->body) n += count_loops(st);
  for (const auto& c : p.cases)
    for (const auto& st : c.body.body) n += count_loops(st);
  return n;
}

// Adds the nodes, edges and requirements of one statement, updates cf_ and the variable state, and
// returns how the statement can end.
uint8_t UniformityAnalysis::statement(const Statement& s, Span sp) {
  switch (s.kind) {
    case StmtKind::Emit:
      for (uint32_t i = s.start; i < s.end && i < f_->expressions.size(); ++i) {
        ExprH h = ExprH::from_index(i);
        expression(h);
        DiagnosticSeverity sev;
        if (needs_derivatives(f_->expressions[h], sev)) {
          Need need = f_->expressions[h].kind() == ExprKind::Derivative ? Need::Derivative : Need::Sample;
          require(cf_, uint8_t(sev), Trigger{need, f_->expressions.span(h)});
          // Whatever the severity, neighbouring invocations' values make the result.
          val_[h.index()] = join(val_[h.index()], source(Why::Derivative, f_->expressions.span(h)));
        }
      }
      return kNext;
    case StmtKind::Block: return block(s.block());
    case StmtKind::If: return if_statement(s, sp);
    case StmtKind::Switch: return switch_statement(s, sp);
    case StmtKind::Loop: return loop_statement(s, sp);
    case StmtKind::Break:
      // The innermost target takes the break, be it a loop or a switch. The state is measured from
      // that target's own mark, so it includes changes made in the branches around the break.
      if (depth_) {
        Target& tg = targets_[depth_ - 1];
        record(tg.mark, tg.exits, tg.exit_bounds, tg.exit_log, tg.exit_seq);
      }
      return kBreak;
    case StmtKind::Continue:
      // Searches outwards for the nearest loop. Its mark lies before any switch inside it, so
      // changes made between the loop's start and that switch are part of the recorded state too.
      for (size_t t = depth_; t-- > 0;) {
        Target& tg = targets_[t];
        if (!tg.loop) continue;
        record(tg.mark, tg.continues, tg.continue_bounds, tg.continue_log, tg.continue_seq);
        break;
      }
      return kContinue;
    case StmtKind::Return: returning(s.value); return kReturn;
    case StmtKind::Barrier: require(cf_, 0, Trigger{Need::Barrier, sp}); return kNext;
    case StmtKind::WorkGroupUniformLoad:
      require(cf_, 0, Trigger{Need::UniformLoad, sp});
      require(value(s.pointer), 0, Trigger{Need::UniformLoadPointer, sp});
      // The loaded value is the same for the whole workgroup once both requirements hold, so the
      // result starts afresh as uniform although workgroup memory is otherwise a source.
      if (s.result) val_[s.result.index()] = kNone;
      return kNext;
    case StmtKind::Store: {
      Root r = root_of(s.pointer);
      uint32_t slot = slot_of(r);
      // Stores to other memory need no record, as reading it gives the same node whatever was
      // written.
      if (slot == kNone) return kNext;
      // The value stored, where it is stored and, for part of a variable, the rest of it.
      uint32_t v = join(join(cf_, value(s.value)), value(s.pointer));
      // After `a[i] = x` the variable depends on x, on i, on the control flow and on its earlier
      // contents. A store to the whole variable drops the last, so `a = 0` in uniform control flow
      // makes it uniform again.
      if (r.partial) v = join(v, cur_[slot]);
      set(slot, v);
      return kNext;
    }
    case StmtKind::Atomic:
      if (s.result) val_[s.result.index()] = source(Why::Atomic, sp);
      return kNext;
    case StmtKind::SubgroupBallot:
    case StmtKind::SubgroupGather:
    case StmtKind::SubgroupCollective: {
      // Every subgroup and quad operation needs the whole subgroup (or quad) to reach it.
      DiagnosticSeverity sev = DiagnosticSeverity::Error;
      if (s.result) {
        const Expression& r = f_->expressions[s.result];
        if (const auto* op = r.get_if<expr::SubgroupOperationResult>()) sev = op->uniformity;
        if (const auto* ballot = r.get_if<expr::SubgroupBallotResult>()) sev = ballot->uniformity;
      }
      require(cf_, uint8_t(sev), Trigger{Need::Subgroup, sp});
      if (s.result) val_[s.result.index()] = source(Why::Subgroup, sp);
      return kNext;
    }
    case StmtKind::Call: call(s, sp); return kNext;
    default: return kNext;  // discard, image stores, ray queries
  }
}

uint8_t UniformityAnalysis::if_statement(const Statement& s, Span) {
  const uint32_t cf0 = cf_;
  const uint32_t v = value(s.condition);
  uint32_t inside = cf0;
  // A uniform condition adds no node: both branches then run under the control flow of the `if`
  // itself.
  if (v != kNone) {
    inside = node(Why::Condition, f_->expressions.span(s.condition));
    edge(inside, cf0);
    edge(inside, v);
  }
  const size_t mark = log_.size();
  // Bounds are counted from here, because nested statements in progress may already have pairs
  // below on the stack.
  const size_t base = deltas_.size();
  uint32_t bounds[2];
  size_t k = 0;
  cf_ = inside;
  uint8_t b1 = block(s.accept());
  uint32_t cf1 = cf_;
  // A branch that cannot fall through brings no values to the code after the `if`. Its state has
  // already been recorded at the break, continue or return that ended it.
  if (b1 & kNext) {
    delta_since(mark, deltas_);
    bounds[k++] = uint32_t(deltas_.size() - base);
  }
  // Puts the variables back before the second branch, which must not see stores of the first.
  undo(mark);
  cf_ = inside;
  uint8_t b2 = block(s.reject());
  uint32_t cf2 = cf_;
  if (b2 & kNext) {
    delta_since(mark, deltas_);
    bounds[k++] = uint32_t(deltas_.size() - base);
  }
  undo(mark);
  // Both branches have been undone by now, so merge finds the state before the `if` as its
  // fallback. The pairs may be read in place because merge does not push to deltas_.
  merge(deltas_.data() + base, bounds, k);
  deltas_.resize(base);
  uint8_t behaviours = b1 | b2;
  // When both branches can only fall through, all invocations meet again and the condition stops
  // mattering. After `if c { return; }` the set also has kReturn, so the code that follows keeps
  // depending on c.
  cf_ = behaviours == kNext ? cf0 : join(cf1, cf2);
  return behaviours;
}

uint8_t UniformityAnalysis::switch_statement(const Statement& s, Span) {
  const uint32_t cf0 = cf_;
  const uint32_t v = value(s.selector);
  uint32_t inside = cf0;
  if (v != kNone) {
    inside = node(Why::Condition, f_->expressions.span(s.selector));
    edge(inside, cf0);
    edge(inside, v);
  }
  if (depth_ == targets_.size()) targets_.emplace_back();
  const size_t mark = log_.size();
  // A break inside the switch stops here, while a continue goes on to the loop outside.
  targets_[depth_++].reset(false, mark);
  uint8_t behaviours = 0;
  uint32_t cf_end = kNone;
  const size_t base = deltas_.size();
  bool falling = false;  // the previous case falls through with its changes at deltas_[base..]
  for (const auto& c : s.cases()) {
    if (falling) {
      // A case reached by falling through starts from either state.
      uint32_t bounds[2] = {uint32_t(deltas_.size() - base), uint32_t(deltas_.size() - base)};
      // Both bounds are the same, so the second state is empty and stands for entering the case
      // directly. If the previous case left a at node 9 and it was 4 before the switch, this case
      // starts with a at join(9, 4).
      merge(deltas_.data() + base, bounds, 2);
      deltas_.resize(base);
    }
    cf_ = inside;
    uint8_t b = block(c.body);
    cf_end = join(cf_end, cf_);
    falling = c.fall_through && (b & kNext);
    // Taken after the body was walked, since a nested loop or switch may grow targets_ and move
    // its elements.
    Target& tg = targets_[depth_ - 1];
    if (falling) {
      delta_since(mark, deltas_);
      behaviours |= uint8_t(b & ~kNext);
    } else {
      behaviours |= b;
      // Reaching the end of a case leaves the switch just as a break does, so its state joins the
      // same list.
      if (b & kNext) record(mark, tg.exits, tg.exit_bounds, tg.exit_log, tg.exit_seq);
    }
    undo(mark);
  }
  deltas_.resize(base);
  Target& tg = targets_[--depth_];
  merge(tg.exits.data(), tg.exit_bounds.data(), tg.exit_bounds.size());
  // A break is used up by the switch and becomes falling through to the next statement; return and
  // continue are passed on.
  if (behaviours & kBreak) behaviours = uint8_t((behaviours & ~kBreak) | kNext);
  // Cases that only break or run to their end leave the control flow as it was before the switch.
  // If one can return or continue, what follows depends on the control flow at the ends of the
  // cases.
  cf_ = behaviours == kNext ? cf0 : (cf_end == kNone ? cf0 : cf_end);
  return behaviours;
}

uint8_t UniformityAnalysis::loop_statement(const Statement& s, Span) {
  const uint32_t cf0 = cf_;
  const uint32_t id = loops_seen_++;
  // The loop needs a node of its own even under uniform control flow, because the edge from the
  // end of an iteration is added only after the body has been walked.
  const uint32_t loop = node();
  edge(loop, cf0);
  // Each variable the loop writes enters an iteration with its value before the loop or at
  // the end of an earlier iteration.
  const uint32_t first = id < loop_first_.size() - 1 ? loop_first_[id] : 0;
  const uint32_t last = id < loop_first_.size() - 1 ? loop_first_[id + 1] : 0;
  const size_t phis = deltas_.size();
  // The body is walked once, so a value carried round the loop must be anticipated. If x is 0
  // before the loop and the body sets x to a varying input at its end, a read at the top sees the
  // new node, which later gains an edge to that input.
  for (uint32_t i = first; i < last; ++i) {
    uint32_t slot = loop_writes_[i].second;
    uint32_t phi = node();
    edge(phi, cur_[slot]);
    set(slot, phi);
    deltas_.emplace_back(slot, phi);
  }
  // Taken after the loop nodes were set, so undoing to it brings back those nodes and not the
  // values from before the loop. A variable left unchanged on one path to an exit thus still shows
  // what earlier iterations did to it.
  const size_t mark = log_.size();
  if (depth_ == targets_.size()) targets_.emplace_back();
  targets_[depth_++].reset(true, mark);
  cf_ = loop;
  uint8_t b1 = block(s.body());
  const uint32_t cf1 = cf_;
  {
    Target& tg = targets_[depth_ - 1];
    // Falling off the end of the body leads to the continuing block like a continue, so both kinds
    // of state are merged into the one that block starts from.
    if (b1 & kNext) record(mark, tg.continues, tg.continue_bounds, tg.continue_log, tg.continue_seq);
    undo(mark);
    merge(tg.continues.data(), tg.continue_bounds.data(), tg.continue_bounds.size());
  }
  cf_ = cf1;
  // Walked even if the body cannot reach it, so that the loops inside take their numbers from
  // loops_seen_.
  uint8_t b2 = block(s.continuing());
  uint32_t back = cf_;
  if (s.break_if) {
    // As `if e { break; }` at the end of continuing.
    Target& tg = targets_[depth_ - 1];
    // Recorded after the continuing block, since the stores made there are visible after the loop
    // when this exit is taken.
    record(mark, tg.exits, tg.exit_bounds, tg.exit_log, tg.exit_seq);
    uint32_t v = value(s.break_if);
    if (v != kNone) {
      back = node(Why::Condition, f_->expressions.span(s.break_if));
      edge(back, cf_);
      edge(back, v);
    }
    b2 |= kBreak | kNext;
  }
  // Closes the cycle: whether an invocation starts another iteration depends on the control flow
  // at the end of this one. A non-uniform break condition therefore makes the whole body
  // non-uniform, including operations placed before it.
  edge(loop, back);
  // Must come before the undo below, while cur_ still holds the values at the end of the
  // iteration. A variable that comes out unchanged would point at itself, and edge drops that.
  for (size_t i = phis; i < deltas_.size(); ++i) edge(deltas_[i].second, cur_[deltas_[i].first]);
  deltas_.resize(phis);
  undo(mark);
  Target& tg = targets_[--depth_];
  merge(tg.exits.data(), tg.exit_bounds.data(), tg.exit_bounds.size());
  uint8_t behaviours = b1 | b2;
  // A break leads to the code after the loop. Without one the loop never falls through, even if
  // its body does, and only a return can end it.
  if (behaviours & kBreak)
    behaviours = uint8_t((behaviours & ~(kBreak | kContinue)) | kNext);
  else
    behaviours = uint8_t(behaviours & ~(kNext | kContinue));
  // If the loop can also return, the invocations that reach the following code are those that did
  // not, which depends on the iterations; with breaks alone they all arrive.
  cf_ = behaviours == kNext ? cf0 : loop;
  return behaviours;
}

// Called for each return statement and once more where the body falls off its end. The edges add
// up, so a summary covers every such way out. Entry points have no callers to inform and need none
// of this.
void UniformityAnalysis::returning(ExprH v) {
  if (entry_) return;
  if (v && return_node_ != kNone) {
    // Which return is taken matters as much as its value: `if c { return 1; } return 2;` has
    // uniform values but a result that depends on c.
    edge(return_node_, cf_);
    edge(return_node_, value(v));
  }
  for (size_t i = 0; i < return_contents_.size(); ++i)
    if (return_contents_[i] != kNone) edge(return_contents_[i], cur_[locals_ + i]);
}

// Applies the callee's summary instead of walking its body again. This needs the callee's summary
// to be in place at its function index. Reads happen first and writes last: what the arguments
// point to is captured before any slot changes.
void UniformityAnalysis::call(const Statement& s, Span sp) {
  const uint32_t callee = uint32_t(s.function.index());
  if (callee >= summaries_.size()) return;
  const UniformitySummary& cs = summaries_[callee];
  const Function& g = m_.functions.items()[callee];
  const size_t n = std::min<size_t>(s.arguments.size(), cs.param_value.size());
  require(cf_, cs.call_site, Trigger{Need::Call, sp, callee});
  // What each pointer argument points to, before the call changes it.
  const size_t base = deltas_.size();
  // Pushes one pair per argument, used only for its second part, so that deltas_[base + j] is the
  // contents node of argument j.
  for (size_t i = 0; i < n; ++i) {
    ExprH a = s.arguments[i];
    deltas_.emplace_back(kNone,
                         cs.param_contents.size() > i && m_.types[g.arguments[i].ty].inner.kind == TypeKind::Pointer
                             ? contents(root_of(a), sp)
                             : kNone);
    if (cs.param_value[i] < kNoRequirement) {
      Trigger t{Need::Argument, sp, callee, uint32_t(i)};
      require(value(a), cs.param_value[i], t);
      // The value is seen only where the call is made.
      require(cf_, cs.param_value[i], t);
    }
    if (cs.param_contents[i] < kNoRequirement)
      require(deltas_.back().second, cs.param_contents[i], Trigger{Need::ArgumentContents, sp, callee, uint32_t(i)});
  }
  auto depend = [&](uint32_t v, uint8_t bits, size_t j) {
    if (bits & 1) v = join(v, value(s.arguments[j]));
    if (bits & 2) v = join(v, deltas_[base + j].second);
    return v;
  };
  if (s.result) {
    // Starts from the control flow at the call, then adds the callee's own sources and the
    // arguments that its result was found to depend on.
    uint32_t r = cf_;
    if (cs.return_nonuniform) r = join(r, source(Why::CallResult, sp, callee));
    for (size_t j = 0; j < n; ++j) r = depend(r, cs.return_deps[j], j);
    val_[s.result.index()] = r;
  }
  scratch_.clear();
  for (size_t i = 0; i < n; ++i) {
    if (!cs.ptr_nonuniform.size() || m_.types[g.arguments[i].ty].inner.kind != TypeKind::Pointer) continue;
    const TypeInner& pt = m_.types[g.arguments[i].ty].inner;
    if (pt.space != AddressSpace::Function && pt.space != AddressSpace::Private) continue;
    Root r = root_of(s.arguments[i]);
    uint32_t slot = slot_of(r);
    if (slot == kNone) continue;
    // Mirrors a store through the argument: the control flow of the call and the pointer itself
    // both count.
    uint32_t v = join(cf_, value(s.arguments[i]));
    if (cs.ptr_nonuniform[i]) v = join(v, source(Why::CallPointer, sp, callee));
    // Rows are as long as the callee's parameter list, so the stride is its size and not n, which
    // may be smaller.
    for (size_t j = 0; j < n; ++j) v = depend(v, cs.ptr_deps[i * cs.param_value.size() + j], j);
    if (r.partial) v = join(v, cur_[slot]);
    scratch_.push_back(slot);
    scratch_.push_back(v);
  }
  for (size_t i = 0; i + 1 < scratch_.size(); i += 2) set(scratch_[i], scratch_[i + 1]);
  deltas_.resize(base);
}

// Numbers the loops in the order the walk will meet them and notes each write for every loop
// around it, since a store in an inner loop is carried round the outer ones as well. It relies on
// slot_of, so parameters must be set up first.
void UniformityAnalysis::collect_loop_writes(const Block& b, std::vector<uint32_t>& open) {
  for (const auto& s : b.body) {
    auto wrote = [&](ExprH p) {
      uint32_t slot = slot_of(root_of(p));
      if (slot == kNone) return;
      for (uint32_t l : open) loop_writes_.emplace_back(l, slot);
    };
    if (s.kind == StmtKind::Store) wrote(s.pointer);
    // Any pointer passed to a call counts as written, without consulting the summary. A needless
    // entry only costs a loop node that leads back to the same value.
    if (s.kind == StmtKind::Call && !open.empty())
      for (ExprH a : s.arguments)
        if (fi_->expressions[a.index()].inner(m_).kind == TypeKind::Pointer) wrote(a);
    if (!s.parts()) continue;
    const CompoundParts& p = *s.parts();
    if (s.kind == StmtKind::Loop) {
      open.push_back(uint32_t(loop_first_.size()));
      loop_first_.push_back(0);
      collect_loop_writes(p.first, open);
      collect_loop_writes(p.second, open);
      open.pop_back();
      continue;
    }
    collect_loop_writes(p.first, open);
    collect_loop_writes(p.second, open);
    for (const auto& c : p.cases) collect_loop_writes(c.body, open);
  }
}

// Expects functions in index order, callees first, because summaries are stored by position. An
// entry point is recognised by having a stage; its arguments are shader inputs, while other
// functions get parameter nodes that stay open until a caller fills them in.
void UniformityAnalysis::run(const Function& f, std::optional<ShaderStage> stage, const FunctionInfo& fi,
                             std::vector<UniformityFinding>& out) {
  f_ = &f;
  fi_ = &fi;
  entry_ = stage.has_value();
  locals_ = f.local_variables.size();
  const size_t args = f.arguments.size();
  const size_t slots = locals_ + args;
  labels_.clear();
  edges_.clear();
  triggers_.clear();
  requirements_.clear();
  log_.clear();
  deltas_.clear();
  depth_ = 0;
  node(Why::None);  // kMayBeNonUniform
  node(Why::None);  // kStart
  cf_ = kStart;
  val_.assign(f.expressions.size(), kNone);
  cur_.assign(slots, kNone);
  seen_a_.assign(slots, 0);
  seen_b_.assign(slots, 0);
  acc_.assign(slots, kNone);
  count_.assign(slots, 0);
  // Stamps are incremented before use, so zeroed arrays beside zeroed stamps hold no slot that
  // looks already seen.
  stamp_a_ = stamp_b_ = seq_ = 0;
  kept_ = 0;
  global_source_.assign(m_.global_variables.size(), kNone);
  input_source_.assign(args, kNone);
  param_node_.assign(args, kNone);
  contents_node_.assign(args, kNone);
  return_contents_.assign(args, kNone);
  return_node_ = kNone;
  if (!entry_) {
    for (size_t i = 0; i < args; ++i) {
      param_node_[i] = node(Why::Parameter, {}, uint32_t(i));
      const TypeInner& t = m_.types[f.arguments[i].ty].inner;
      // Only function memory is followed: what private memory holds is read as any private
      // variable is, as possibly non-uniform.
      if (t.kind == TypeKind::Pointer && t.space == AddressSpace::Function) {
        contents_node_[i] = node(Why::ParameterContents, {}, uint32_t(i));
        return_contents_[i] = node(Why::ReturnContents, {}, uint32_t(i));
        // At the start a pointer parameter's memory holds whatever the caller left there, which is
        // what this node stands for.
        cur_[locals_ + i] = contents_node_[i];
      }
    }
    if (f.result) return_node_ = node(Why::ReturnValue);
  }
  // These expressions belong to no Emit range, so their nodes must exist before the body uses
  // them. Function arguments are read from param_node_, hence the place after the setup above.
  for (size_t i = 0; i < f.expressions.size(); ++i)
    if (is_pre_emitted(f.expressions.items()[i].kind())) expression(ExprH::from_index(i));

  // The variables each loop writes, sorted and without repeats, loop by loop.
  loop_writes_.clear();
  loop_first_.clear();
  {
    std::vector<uint32_t> open;
    collect_loop_writes(f.body, open);
    // If loop 0 writes slots 2 and 5 and loop 1, inside it, writes 5, the sorted pairs are (0,2),
    // (0,5), (1,5). The counts, shifted by one place, are 0, 2, 1 and add up to 0, 2, 3: loop 0
    // owns pairs 0 to 1 and loop 1 owns pair 2.
    std::sort(loop_writes_.begin(), loop_writes_.end());
    loop_writes_.erase(std::unique(loop_writes_.begin(), loop_writes_.end()), loop_writes_.end());
    const uint32_t loops = uint32_t(loop_first_.size());
    loop_first_.assign(loops + 1, 0);
    for (const auto& w : loop_writes_) ++loop_first_[w.first + 1];
    for (uint32_t i = 0; i < loops; ++i) loop_first_[i + 1] += loop_first_[i];
  }
  loops_seen_ = 0;

  try {
    uint8_t b = block(f.body);
    // Pointer parameters hand their contents back at the end of the body too, even without a
    // return statement.
    if (b & kNext) returning({});
  } catch (const TooLarge&) {
    UniformityFinding r;
    r.detail = "The function is too large for the uniformity analysis: its jumps carry more than " +
               std::to_string(kMaxKeptStates) + " variable states";
    out.push_back(std::move(r));
    return;
  }
  summarise(f, out);
}

std::string UniformityAnalysis::what_needs(const Trigger& t) const {
  switch (t.need) {
    case Need::Derivative: return "derivatives";
    case Need::Sample: return "implicit-level texture sampling";
    case Need::Subgroup: return "subgroup and quad operations";
    case Need::Barrier: return "barriers";
    case Need::UniformLoad: return "workgroupUniformLoad";
    case Need::UniformLoadPointer: return "the pointer of workgroupUniformLoad";
    case Need::Call: return "the call to '" + function_name(t.callee) + "'";
    case Need::Argument:
    case Need::ArgumentContents: {
      const Function& g = m_.functions.items()[t.callee];
      std::string p = t.param < g.arguments.size() ? g.arguments[t.param].name.value_or("") : "";
      return std::string(t.need == Need::Argument ? "the argument" : "what the argument points to") +
             " for parameter '" + p + "' of '" + function_name(t.callee) + "'";
    }
  }
  return {};
}

std::string UniformityAnalysis::why_text(const NodeLabel& l) const {
  auto arg_name = [&](uint32_t i) { return i < f_->arguments.size() ? f_->arguments[i].name.value_or("") : ""; };
  switch (l.why) {
    case Why::Input: {
      const auto& b = f_->arguments[l.extra].binding;
      if (b && b->kind == Binding::Kind::BuiltIn)
        return std::string("the built-in '") + builtin_name(b->built_in) + "' differs between invocations";
      return "the shader input '" + arg_name(l.extra) + "' differs between invocations";
    }
    case Why::Global: {
      const GlobalVariable& g = m_.global_variables.items()[l.extra];
      const char* where = g.space == AddressSpace::WorkGroup ? "workgroup memory"
                          : g.space == AddressSpace::Private ? "private memory"
                                                             : "a read_write storage buffer";
      return "reading '" + g.name.value_or("") + "' (" + where + ") may give a non-uniform value";
    }
    case Why::PointerParameter:
      if (l.extra < f_->arguments.size() && m_.types[f_->arguments[l.extra].ty].inner.space == AddressSpace::Private)
        return "reading through '" + arg_name(l.extra) +
               "' (a pointer into private memory) may give a non-uniform value";
      return "reading through '" + arg_name(l.extra) +
             "' (a pointer into memory other invocations write) may give a "
             "non-uniform value";
    case Why::Atomic: return "the result of an atomic operation is non-uniform";
    case Why::Subgroup: return "the result of a subgroup operation may be non-uniform";
    case Why::StorageTexture: return "loading from a read_write storage texture may give a non-uniform value";
    case Why::Derivative: return "the result of a derivative or of implicit-level sampling may be non-uniform";
    case Why::CallResult: return "the result of '" + function_name(l.extra) + "' may be non-uniform";
    case Why::CallPointer: return "'" + function_name(l.extra) + "' may store a non-uniform value through its argument";
    default: return {};
  }
}

// Words the failure for the trigger and explains it with notes from the path that `parent`
// recorded. It must run before the searches for the result, which overwrite those links.
UniformityFinding UniformityAnalysis::describe(uint8_t severity, uint32_t trigger,
                                               const std::vector<uint32_t>& parent) {
  const Trigger& t = triggers_[trigger];
  UniformityFinding r;
  r.severity = severity;
  r.where = t.span;
  bool value_need = t.need == Need::Argument || t.need == Need::ArgumentContents || t.need == Need::UniformLoadPointer;
  r.detail = value_need ? "Required uniformity of " + what_needs(t) + " is not fulfilled: it may be non-uniform"
                        : "Required uniformity of control flow for " + what_needs(t) +
                              " is not fulfilled: it depends on a non-uniform value";
  // The operation at fault lies in another function, so a note names the one kept in that
  // function's summary.
  if (t.need == Need::Call || t.need == Need::Argument || t.need == Need::ArgumentContents) {
    const UniformitySummary& cs = summaries_[t.callee];
    Trigger inner{cs.inner, cs.inner_span};
    r.notes.emplace_back(cs.inner_span,
                         "'" + function_name(t.callee) + "' needs uniform control flow for " + what_needs(inner));
  }
  // The path from the requirement to the non-uniform value: its first branch and its source.
  std::vector<uint32_t> path;
  // The links lead from node 0 back to the node of the requirement, whose own parent is kNone; the
  // path is then turned round to start at the requirement.
  for (uint32_t n = kMayBeNonUniform; n != kNone && path.size() <= labels_.size(); n = parent[n]) path.push_back(n);
  std::reverse(path.begin(), path.end());
  for (uint32_t n : path)
    if (labels_[n].why == Why::Condition && !value_need) {
      r.notes.emplace_back(labels_[n].span, "control flow depends on this value");
      break;
    }
  // Searched from the non-uniform end, so the note gives the origin of the value and not a step in
  // between.
  for (size_t i = path.size(); i-- > 0;) {
    std::string why = why_text(labels_[path[i]]);
    if (why.empty()) continue;
    r.notes.emplace_back(labels_[path[i]].span, why);
    break;
  }
  return r;
}

void UniformityAnalysis::summarise(const Function& f, std::vector<UniformityFinding>& out) {
  const uint32_t n = uint32_t(labels_.size());
  // Adjacency in one array, from the edge list.
  std::vector<uint32_t> first(n + 1, 0), to(edges_.size());
  for (const auto& e : edges_) ++first[e.first + 1];
  for (uint32_t i = 0; i < n; ++i) first[i + 1] += first[i];
  {
    std::vector<uint32_t> at(first.begin(), first.end() - 1);
    for (const auto& e : edges_) to[at[e.first]++] = e.second;
  }
  std::vector<uint8_t> seen(n, 0);
  std::vector<uint32_t> parent(n, kNone), origin(n, kNone), queue;
  queue.reserve(n);
  // Breadth first from everything in the queue, visiting each node at most once, so cycles made by
  // loops end. Each node reached inherits the trigger of the node it was reached from.
  auto search = [&](uint8_t mark) {
    for (size_t q = 0; q < queue.size(); ++q) {
      uint32_t u = queue[q];
      for (uint32_t k = first[u]; k < first[u + 1]; ++k) {
        uint32_t w = to[k];
        if (seen[w]) continue;
        seen[w] = mark;
        parent[w] = u;
        origin[w] = origin[u];
        queue.push_back(w);
      }
    }
  };
  UniformitySummary s;
  const size_t args = f.arguments.size();
  s.param_value.assign(args, kNoRequirement);
  s.param_contents.assign(args, kNoRequirement);
  s.return_deps.assign(args, 0);
  s.ptr_nonuniform.assign(args, 0);
  s.ptr_deps.assign(args * args, 0);
  bool tagged = false;
  // Severities in order, each search leaving out what a more severe one reached.
  for (uint8_t sev = 0; sev < kNoRequirement; ++sev) {
    queue.clear();
    const uint8_t mark = uint8_t(sev + 1);
    for (const Requirement& r : requirements_) {
      if (r.severity != sev || seen[r.node]) continue;
      seen[r.node] = mark;
      origin[r.node] = r.trigger;
      queue.push_back(r.node);
    }
    search(mark);
    if (seen[kMayBeNonUniform] == mark) {
      out.push_back(describe(sev, origin[kMayBeNonUniform], parent));
      // An error stops before a summary is stored, as validation ends with it. A failed warning or
      // info is reported and the search goes on, but requirements of that severity are not turned
      // into tags for callers.
      if (sev == 0) return;
      continue;
    }
    if (entry_) continue;
    // The operation behind the first tag, for the diagnostics of callers.
    auto inner_of = [&](uint32_t n) {
      // Only the first tag sets this, and since severities run in order it belongs to the most
      // severe one.
      if (tagged) return;
      tagged = true;
      const Trigger& t = triggers_[origin[n]];
      if (t.need == Need::Call || t.need == Need::Argument || t.need == Need::ArgumentContents) {
        // Copies the callee's own record, so through a chain of calls the diagnostic still names
        // the operation at the bottom instead of the nearest call.
        s.inner = summaries_[t.callee].inner;
        s.inner_span = summaries_[t.callee].inner_span;
      } else {
        s.inner = t.need;
        s.inner_span = t.span;
      }
    };
    // Reaching the start node means the requirement holds only if the function is entered
    // uniformly, so the duty passes to the call site.
    if (seen[kStart] == mark && s.call_site == kNoRequirement) {
      s.call_site = sev;
      inner_of(kStart);
    }
    for (size_t i = 0; i < args; ++i) {
      if (seen[param_node_[i]] == mark) {
        s.param_value[i] = sev;
        inner_of(param_node_[i]);
      }
      if (contents_node_[i] != kNone && seen[contents_node_[i]] == mark) {
        s.param_contents[i] = sev;
        inner_of(contents_node_[i]);
      }
    }
  }
  if (!entry_) {
    // What the result and what pointer parameters point to at the end depend on.
    auto reach = [&](uint32_t from, uint8_t& nonuniform, uint8_t* deps) {
      std::fill(seen.begin(), seen.end(), 0);
      queue.clear();
      seen[from] = 1;
      queue.push_back(from);
      search(1);
      nonuniform = seen[kMayBeNonUniform] ? 1 : 0;
      for (size_t j = 0; j < args; ++j) {
        if (seen[param_node_[j]]) deps[j] |= 1;
        if (contents_node_[j] != kNone && seen[contents_node_[j]]) deps[j] |= 2;
      }
    };
    if (return_node_ != kNone) {
      uint8_t nu = 0;
      reach(return_node_, nu, s.return_deps.data());
      s.return_nonuniform = nu;
    }
    for (size_t i = 0; i < args; ++i)
      if (return_contents_[i] != kNone) reach(return_contents_[i], s.ptr_nonuniform[i], s.ptr_deps.data() + i * args);
  }
  // The position in summaries_ is the function's index for later calls, so each function that is
  // not an entry point adds exactly one entry here.
  if (!entry_) summaries_.push_back(std::move(s));
}

void Validator::uniformity(const Function& f, std::optional<ShaderStage> stage, FunctionInfo& fi) {
  // Created on first use and kept for the rest of the module, so the summaries of earlier
  // functions are there when their callers come.
  if (!uniformity_) uniformity_ = std::make_shared<UniformityAnalysis>(m_);
  std::vector<UniformityFinding> found;
  uniformity_->run(f, stage, fi, found);
  for (auto& r : found) {
    // An error fills in the validator's error, with the context first, then the finding and its
    // notes, and leaves by throwing. Milder findings are added to the module's warnings and
    // validation goes on.
    if (r.severity == 0) {
      err_.message = ctx_.message;
      if (!ctx_.span.is_none()) err_.spans.emplace_back(ctx_.span, ctx_.message);
      if (!r.where.is_none()) err_.spans.emplace_back(r.where, r.detail);
      err_.causes.push_back(r.detail);
      for (auto& [sp, text] : r.notes) {
        // A note without a position still appears among the causes, so no explanation is lost.
        if (!sp.is_none()) err_.spans.emplace_back(sp, text);
        err_.causes.push_back(text);
      }
      throw Failure{};
    }
    ValidationWarning w;
    w.severity = r.severity == 1 ? DiagnosticSeverity::Warning : DiagnosticSeverity::Info;
    w.diagnostic.message = r.detail;
    if (!r.where.is_none()) w.diagnostic.spans.emplace_back(r.where, r.detail);
    w.diagnostic.causes.push_back(r.detail);
    for (auto& [sp, text] : r.notes) {
      if (!sp.is_none()) w.diagnostic.spans.emplace_back(sp, text);
      w.diagnostic.causes.push_back(text);
    }
    info_.warnings.push_back(std::move(w));
  }
}

}  // namespace shader::valid::detail
