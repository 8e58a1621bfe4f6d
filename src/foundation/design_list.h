// A list that owns its items, the base of the access lists and of the service manager's
// failure-action list.
#pragma once

#include <vector>

class TDesignList;

class TDesignItem {
  public:
    explicit TDesignItem(TDesignList* ownerList) : ownerList_(ownerList) {}
    virtual ~TDesignItem() = default;
    TDesignItem(const TDesignItem&) = delete;
    TDesignItem& operator=(const TDesignItem&) = delete;

    TDesignList* OwnerList() const { return ownerList_; }

  private:
    TDesignList* ownerList_;
};

class TDesignList {
  public:
    // `owner` is the object the list belongs to; the list does not own it.
    explicit TDesignList(void* owner) : owner_(owner) {}
    virtual ~TDesignList();
    TDesignList(const TDesignList&) = delete;
    TDesignList& operator=(const TDesignList&) = delete;

    // Removes every item, freeing it when the list owns its items.
    virtual void Clear();
    // Fills the list again from its source and returns the list to use from then on.
    virtual TDesignList* Refresh() = 0;
    // Removes the item at `index` (std::out_of_range when there is none).
    virtual void Delete(int index);

    int Count() const { return static_cast<int>(items_.size()); }
    // Appends an item and returns its index; the list takes it over when it owns its items.
    int AddItem(TDesignItem* item);
    TDesignItem* Items(int index) const;
    void* Owner() const { return owner_; }

    bool OwnsItems = true;

  protected:
    // Detaches the item at `index` without freeing it.
    TDesignItem* Extract(int index);
    // Puts a detached item back at `index`.
    void Insert(int index, TDesignItem* item);
    // Detaches every item without freeing them.
    std::vector<TDesignItem*> ExtractAll();
    void FreeItem(TDesignItem* item);

  private:
    void* owner_;
    std::vector<TDesignItem*> items_;
};
