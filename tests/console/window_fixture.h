// The real main window on a private installation, with fakes behind its doors, and the settings
// files as the console and the service write them.
#pragma once

#include <memory>
#include <string>

#include "console/main_window.h"
#include "console_fakes.h"
#include "foundation/mlb2.h"

// A settings table file (comma-separated, enciphered).
inline tarvix::TMlb2 LoadTable(const std::string& path) {
    tarvix::TMlb2 t;
    t.Separator = ',';
    t.Encrypted = true;
    t.LoadFromFile(path);
    return t;
}

struct FakedWindow {
    explicit FakedWindow(const std::string& conf) : machine(conf) {}

    void Make() { w = std::make_unique<console::FrmQuota>(prompter, end, launcher, service); }
    // FormCreate and FormShow with its first search (the window made first if it is not yet).
    bool Show() {
        if (!w) Make();
        if (!w->Create(machine.root())) return false;
        w->show();
        w->FirstShow();
        return true;
    }
    template <typename T>
    T* Find(const char* name) {
        return w->findChild<T*>(name);
    }

    fake::Machine machine;
    fake::Prompter prompter;
    fake::Ending end;
    fake::Launcher launcher;
    fake::Service service;
    std::unique_ptr<console::FrmQuota> w;
};
