/*
 * Declares an abstract beep and its implementation through the system.
 */
#pragma once

class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void beep() = 0;
};

class SystemBeeper : public Beeper {
public:
    void beep() override;
};
