#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "ovel/destination.hpp"

/// What a set of recorders saw and how many of each are alive; ids index `alive`.
struct journal {
    explicit journal(std::size_t ids) : alive(ids) {
        // Reserved up front so that recording allocates nothing while a test counts allocations.
        offers.reserve(256);
        deleted.reserve(256);
    }

    std::vector<std::pair<int, int>> offers;  // (destination id, item), in the order offered
    std::vector<int> alive;                   // objects alive per id, copies included
    std::vector<int> deleted;                 // ids in the order their objects were destroyed

    /// The items offered to destination `id`, in order.
    std::vector<int> items_seen_by(int id) const {
        std::vector<int> items;
        for (const auto& [who, item] : offers) {
            if (who == id) items.push_back(item);
        }
        return items;
    }
};

/// A destination that writes every offer to a journal, claims the multiples of `claim_every`
/// (none when it is 0), and counts its own copies and deletions.
class recorder : public ovel::destination<int> {
public:
    recorder(journal& log, int id, int claim_every = 0)
        : log(&log), id(id), claim_every(claim_every) {
        ++log.alive.at(id);
    }
    recorder(const recorder& other) : log(other.log), id(other.id), claim_every(other.claim_every) {
        ++log->alive.at(id);
    }
    recorder& operator=(const recorder&) = delete;
    ~recorder() override {
        --log->alive[id];
        log->deleted.push_back(id);
    }

    bool distribute(const int& item) override {
        log->offers.emplace_back(id, item);
        return claim_every != 0 && item % claim_every == 0;
    }

private:
    journal* log;
    int id;
    int claim_every;
};
