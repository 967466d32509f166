#pragma once
// The command dispatcher: matches a call's name against the command table, runs the command at
// once or as a task, and answers every call it takes exactly once, also when the command fails
// abnormally.
#include <map>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/command_table.hpp"

namespace velmora::app {

class TaskRunner;
class OneAnswer;

class Dispatcher {
public:
    Dispatcher(const SharedValues& shared, TaskRunner& runner) : shared_(shared), runner_(runner) {}

    // Installs a command's handler; `name` must be a row of the command table.
    void add(std::string_view name, Handler handler);

    // True when the call was taken (and will be answered); false gives it back untouched.
    bool dispatch(Call& call);

private:
    void run(const CommandRow& row, const Handler& handler, Call call, OneAnswer& answer);

    const SharedValues& shared_;
    TaskRunner& runner_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

// The answer to a name that no command takes.
std::string command_not_found(std::string_view name);

// The page's road for one call: "plugin:" calls and the permitted "shell:" operations belong
// to the shell (`plugins`), any other "shell:" name is refused, every other call goes to the
// dispatcher, and a call nobody takes is answered "Command {} not found".
void route_call(Dispatcher& dispatcher, const std::function<bool(Call&)>& plugins, Call call);

// A JSON string holding `text`.
std::string json_string(std::string_view text);

}  // namespace velmora::app
