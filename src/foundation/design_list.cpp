/*
 * Keeps raw TDesignItem pointers in a vector and deletes them on removal only while OwnsItems is
 * true; otherwise removal just detaches them. Bounds are checked in Items, which Extract and
 * therefore Delete go through. Insert uses its index unchecked.
 */
#include "foundation/design_list.h"

#include <stdexcept>
#include <string>

TDesignList::~TDesignList() {
    for (TDesignItem* item : items_) FreeItem(item);
}

void TDesignList::Clear() {
    // Detaching everything first leaves the list empty before any item's destructor runs.
    for (TDesignItem* item : ExtractAll()) FreeItem(item);
}

void TDesignList::Delete(int index) { FreeItem(Extract(index)); }

int TDesignList::AddItem(TDesignItem* item) {
    items_.push_back(item);
    return Count() - 1;
}

TDesignItem* TDesignList::Items(int index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    }
    return items_[static_cast<std::size_t>(index)];
}

TDesignItem* TDesignList::Extract(int index) {
    TDesignItem* item = Items(index);
    items_.erase(items_.begin() + index);
    return item;
}

void TDesignList::Insert(int index, TDesignItem* item) {
    items_.insert(items_.begin() + index, item);
}

std::vector<TDesignItem*> TDesignList::ExtractAll() {
    std::vector<TDesignItem*> all;
    all.swap(items_);
    return all;
}

void TDesignList::FreeItem(TDesignItem* item) {
    if (OwnsItems) delete item;
}
