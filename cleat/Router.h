#pragma once

#include "MeshSource.h"

namespace cleat {

// What a free-text request turns into.
struct RoutePlan {
    enum Kind { Prompt, Start, Answer, Fail };
    Kind kind = Fail;
    ActRequest request; // Prompt and Start
    QString text;       // Answer: the reply; Fail: the reason
};

// Simple rules, no language model: "Name: text" goes to the agent of that exact
// name; a question about what everyone is doing gets a summary; anything else
// starts a new agent in the most recently active project.
RoutePlan planRoute(const halyard::MeshView& view, const QString& text);

// A receipt's text for a request that came with a picture: it names the file
// it received.
QString withPicture(const QString& receipt, const QString& path);

bool isStatusQuestion(const QString& text);
QString summarize(const halyard::MeshView& view);

} // namespace cleat
