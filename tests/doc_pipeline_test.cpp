// The docs' lists of where the programs' runs differ are the pipeline's own
// table: each document holds it as the code has it.
#include <gtest/gtest.h>

#include "app/update_pipeline.h"
#include "tests/support/doc_files.h"

namespace sorv {
namespace {

TEST(DocPipelineTest, TheDocsListTheStepsEachProgramTakesAsTheCodeDoes) {
    const std::string table = PipelineTableMarkdown();
    for (const char* doc : {"docs/using.md", "docs/windows.md"}) {
        EXPECT_NE(DocFile{doc}.Text().find(table), std::string::npos)
            << doc << " should hold the table of app/update_pipeline.cpp:\n"
            << table;
    }
}

}  // namespace
}  // namespace sorv
