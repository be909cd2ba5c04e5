// The entry point of a run: argument scan, files, messages, pipeline, report.
#pragma once

namespace scrimp {
int run_main(int argc, char** argv);
}
