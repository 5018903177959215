#pragma once
// Iteration over a query's matched tables (or archetypes, when a term names a sparse-set
// component), in match order and row order, with the row tests of the filter terms.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <type_traits>

#include "quorvel_ecs/query/filter.hpp"

namespace quorvel_tasks::task_pool {
class TaskPool;
}

namespace quorvel_ecs::query::iter {

using fetch::DataTerm;
using fetch::Ticks;
using filter::FilterTerm;
using state::QueryState;
using storage::table::Table;

template <class D, class F>
constexpr bool kIterateTables = !DataTerm<D>::kSparse && !FilterTerm<F>::kSparse;

// The fetch states of one query for one storage at a time.
template <class D, class F>
struct Cursor {
  using DT = DataTerm<D>;
  using FT = FilterTerm<F>;
  typename DT::Fetch data;
  typename FT::Fetch filter;
  World* world;
  Ticks ticks;  // shared by all the terms

  Cursor(World* w, const QueryState& state, Ticks t) : world(w), ticks(t) {
    const ComponentId* d = state.data_ids().data();
    data = DT::init(w, d);
    const ComponentId* f = state.filter_ids().data();
    filter = FT::init(w, f);
  }
  // The storage of one match-list id; its row count.
  struct Storage {
    const Entity* entities = nullptr;                     // table rows
    const archetype::ArchetypeMember* members = nullptr;  // an archetype's own list, if it keeps one
    size_t len = 0;
  };
  Storage set_storage(uint32_t id) {
    Storage s;
    if constexpr (kIterateTables<D, F>) {
      Table& table = world::detail::WorldInternals::storages(*world).tables.get(id);
      s.len = table.entity_count();
      if (s.len == 0) return s;
      DT::set_table(data, table, nullptr);
      FT::set_table(filter, table, nullptr);
      s.entities = table.entities().data();
    } else {
      const archetype::Archetype& a = world::detail::WorldInternals::archetypes(*world)[id];
      s.len = a.len();
      if (s.len == 0) return s;
      Table& table = world::detail::WorldInternals::storages(*world).tables.get(a.table_id());
      DT::set_table(data, table, &a);
      FT::set_table(filter, table, &a);
      archetype::ArchetypeMembers members = a.members();
      s.members = members.listed();
      s.entities = members.table_entities();
    }
    return s;
  }
  static Entity entity_at(const Storage& s, size_t row) {
    if constexpr (kIterateTables<D, F>)
      return s.entities[row];
    else
      return s.members ? s.members[row].entity : s.entities[row];
  }
  static entity::TableRow table_row_at(const Storage& s, size_t row) {
    if constexpr (kIterateTables<D, F>)
      return entity::TableRow(row);
    else
      return s.members ? s.members[row].table_row : entity::TableRow(row);
  }
  bool passes(const Storage& s, size_t row) const {
    if constexpr (FT::kRowTest)
      return FT::filter(filter, ticks, entity_at(s, row), table_row_at(s, row));
    else
      return true;
  }
  typename DT::Item item(const Storage& s, size_t row) const {
    return DT::fetch(data, ticks, entity_at(s, row), table_row_at(s, row));
  }
};

template <class D, class F>
class QueryIter {
 public:
  using Item = typename DataTerm<D>::Item;

  QueryIter(World* world, const QueryState& state, Ticks ticks)
      : cursor_(world, state, ticks),
        next_(state.match_list().data()),
        end_(state.match_list().data() + state.match_list().size()) {
    state.validate_world(world->id());
  }

  // Moves to the next passing row; false when the query is exhausted.
  bool advance() {
    for (;;) {
      while (row_ < storage_.len) {
        if (cursor_.passes(storage_, row_)) return true;
        ++row_;
      }
      if (next_ == end_) return false;
      storage_ = cursor_.set_storage(*next_++);
      row_ = 0;
    }
  }
  Item current() const { return cursor_.item(storage_, row_); }
  void step() { ++row_; }

  struct Sentinel {};
  // A single-pass iterator over the items; the end is a `Sentinel`.
  class Iterator {
   public:
    using iterator_concept = std::input_iterator_tag;
    using value_type = std::remove_cvref_t<Item>;
    using difference_type = std::ptrdiff_t;

    explicit Iterator(QueryIter it) : it_(std::move(it)) { done_ = !it_.advance(); }
    Item operator*() const { return it_.current(); }
    Iterator& operator++() {
      it_.step();
      done_ = !it_.advance();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(Sentinel) const { return done_; }

   private:
    QueryIter it_;
    bool done_;
  };
  Iterator begin() const { return Iterator(*this); }
  Sentinel end() const { return {}; }

 private:
  Cursor<D, F> cursor_;
  typename Cursor<D, F>::Storage storage_;
  size_t row_ = 0;
  const uint32_t* next_;
  const uint32_t* end_;
};

// Runs `f` on every passing row, one storage at a time.
template <class D, class F, class Fn>
void for_each(World* world, const QueryState& state, Ticks ticks, Fn&& f) {
  state.validate_world(world->id());
  Cursor<D, F> cursor(world, state, ticks);
  for (uint32_t id : state.match_list()) {
    auto storage = cursor.set_storage(id);
    for (size_t row = 0; row < storage.len; ++row) {
      if (cursor.passes(storage, row)) f(cursor.item(storage, row));
    }
  }
}

// Supplied by whatever owns the worker threads (the executor installs one); runs `job`
// for every index below `count` and returns when all are done. Without one, batches run on
// the calling thread.
class BatchRunner {
 public:
  virtual ~BatchRunner() = default;
  virtual void run(size_t count, const std::function<void(size_t)>& job) = 0;
};
void set_batch_runner(BatchRunner* runner);
[[nodiscard]] BatchRunner* batch_runner();

// Runs the jobs on a task pool's threads (and the calling thread); below two threads or
// two jobs, on the calling thread only.
class TaskPoolBatchRunner final : public BatchRunner {
 public:
  explicit TaskPoolBatchRunner(const quorvel_tasks::task_pool::TaskPool& pool) : pool_(&pool) {}
  void run(size_t count, const std::function<void(size_t)>& job) override;

 private:
  const quorvel_tasks::task_pool::TaskPool* pool_;
};
// Installs a runner over the global compute pool (serial while there is none) unless a
// runner is installed already.
void install_compute_pool_batch_runner();

// How many rows matched storage `id` (a table or an archetype, as the query iterates) holds.
template <class D, class F>
size_t matched_len(World* world, uint32_t id) {
  if constexpr (kIterateTables<D, F>)
    return world::detail::WorldInternals::storages(*world).tables.get(id).entity_count();
  else
    return world::detail::WorldInternals::archetypes(*world)[id].len();
}

// The most entities that any one matched table (or archetype) holds: where parallel batch
// sizes start from.
template <class D, class F>
size_t largest_match_len(World* world, const QueryState& state) {
  size_t largest = 0;
  for (uint32_t id : state.match_list()) {
    size_t len = matched_len<D, F>(world, id);
    largest = std::max(largest, len);
  }
  return largest;
}

// The rows of one batch: consecutive rows of one storage. Lets a batch look ahead of the row
// it works on (to prefetch what later rows will read).
template <class D, class F>
class BatchRows {
 public:
  using Item = typename DataTerm<D>::Item;
  BatchRows(const Cursor<D, F>& cursor, const typename Cursor<D, F>::Storage& storage, size_t begin, size_t end)
      : cursor_(&cursor), storage_(&storage), begin_(begin), end_(end) {}
  size_t len() const { return end_ - begin_; }
  // Whether row `i` of the batch passes the query's row filters; only those may be read.
  bool passes(size_t i) const { return cursor_->passes(*storage_, begin_ + i); }
  Item item(size_t i) const { return cursor_->item(*storage_, begin_ + i); }

 private:
  const Cursor<D, F>* cursor_;
  const typename Cursor<D, F>::Storage* storage_;
  size_t begin_, end_;
};

// Cuts the matched storages into batches of at most `batch_size` rows of one storage each and
// runs `job(cursor, storage, begin, end)` for every batch through the installed runner.
template <class D, class F, class Job>
void run_batches(World* world, const QueryState& state, Ticks ticks, size_t batch_size, const Job& job) {
  state.validate_world(world->id());
  if (batch_size == 0) batch_size = 1;
  struct Batch {
    uint32_t id;
    size_t begin, end;
  };
  std::vector<Batch> batches;
  for (uint32_t id : state.match_list()) {
    size_t len = matched_len<D, F>(world, id);
    for (size_t b = 0; b < len; b += batch_size) batches.push_back({id, b, std::min(len, b + batch_size)});
  }
  auto run = [&](size_t i) {
    Cursor<D, F> cursor(world, state, ticks);
    auto storage = cursor.set_storage(batches[i].id);
    job(cursor, storage, batches[i].begin, batches[i].end);
  };
  if (BatchRunner* runner = batch_runner()) {
    runner->run(batches.size(), run);
  } else {
    for (size_t i = 0; i < batches.size(); ++i) run(i);
  }
}

// The same visit as for_each, split into batches of at most `batch_size` rows of one
// storage each, run through the installed runner. `f` must be safe to call concurrently.
template <class D, class F, class Fn>
void par_for_each(World* world, const QueryState& state, Ticks ticks, size_t batch_size, const Fn& f) {
  run_batches<D, F>(world, state, ticks, batch_size,
                    [&](const Cursor<D, F>& cursor, const auto& storage, size_t begin, size_t end) {
                      for (size_t row = begin; row < end; ++row) {
                        if (cursor.passes(storage, row)) f(cursor.item(storage, row));
                      }
                    });
}

// As par_for_each, with `f` called once per batch with its `BatchRows`.
template <class D, class F, class Fn>
void par_for_each_batch(World* world, const QueryState& state, Ticks ticks, size_t batch_size, const Fn& f) {
  run_batches<D, F>(world, state, ticks, batch_size,
                    [&](const Cursor<D, F>& cursor, const auto& storage, size_t begin, size_t end) {
                      const BatchRows<D, F> rows(cursor, storage, begin, end);
                      f(rows);
                    });
}

}  // namespace quorvel_ecs::query::iter
