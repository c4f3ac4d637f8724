// The queue between the broker's thread and the caller's: which message the local copy
// takes, for the interleavings of own publications, their echoes and others' messages.
#include "components/mqtt/incoming_queue.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarvik::mqtt {
namespace {

// A script of steps on topics 0 and 1:
//   P0 the store publishes on topic 0     U0 that publication failed
//   E0:x its echo with payload x          O0:x someone else's message x
//   R  a (re)subscription                 T=0:x,1:y  the caller takes these, in order
//   H0 / L0 topic 0 held / released       A0:x the broker's retained x, asked for
//   S0:x x restored as the broker's value
std::string RunScript(const std::string& script) {
  IncomingQueue q(2, 8);
  std::vector<IncomingQueue::Message> taken;
  std::ostringstream log;
  std::istringstream in(script);
  std::string step;
  while (in >> step) {
    const char op = step[0];
    const std::size_t topic = step.size() > 1 && step[1] != '=' ? step[1] - '0' : 0;
    const std::string payload = step.size() > 3 ? step.substr(3) : "";
    switch (op) {
      case 'P':
        q.Publishing(topic);
        break;
      case 'U':
        q.Unpublished(topic);
        break;
      case 'E':
        q.Received(topic, payload, true);
        break;
      case 'O':
        q.Received(topic, payload, false);
        break;
      case 'R':
        q.Resubscribing();
        break;
      case 'H':
        q.Hold(topic, true);
        break;
      case 'L':
        q.Hold(topic, false);
        break;
      case 'A':
        q.Retained(topic, payload);
        break;
      case 'S':
        q.Restore(topic, payload);
        break;
      case 'T': {
        q.Take(taken);
        log << "T=";
        for (std::size_t i = 0; i < taken.size(); ++i) {
          log << (i ? "," : "") << taken[i].topic << ":"
              << (taken[i].tooLarge ? "<large>" : taken[i].payload);
        }
        log << " ";
        break;
      }
    }
  }
  return log.str();
}

TEST(IncomingQueue, TheLocalCopyFollowsTheBrokersOrder) {
  struct Case {
    const char* what;
    const char* script;
    const char* taken;
  } cases[] = {
      {"others' messages in arrival order", "O1:a O0:b T", "T=1:a,0:b "},
      {"a flood keeps one message per topic, the newest", "O0:1 O0:2 O1:x O0:3 T", "T=0:3,1:x "},
      {"an own publication replaces an older waiting message", "O0:a P0 T E0:0 T", "T= T= "},
      // Which of the two the broker took first cannot be told from the order of arrival:
      // the store checks that at the broker, the queue keeps the other's message.
      {"a message before the own echo is kept", "P0 O0:-1 E0:0 T", "T=0:-1 "},
      {"a message after the own echo is served", "P0 E0:0 O0:-1 T", "T=0:-1 "},
      {"an older own echo does not undo a newer own value", "P0 P0 E0:a T E0:b T", "T= T= "},
      {"others wait only for their own topic", "P0 O1:x T E0:0 T", "T=1:x T= "},
      {"a failed publication is not waited for", "P0 U0 O0:x T", "T=0:x "},
      {"a resubscription empties every topic until its retained value", "P0 R O1:r T", "T=0:,1:r "},
      {"an own echo after a reconnection is the broker's value", "P0 R T E0:w T", "T=0:,1: T=0:w "},
      {"a payload beyond the limit is not kept", "O0:123456789 T", "T=0:<large> "},
      {"a held topic waits, the others do not", "H0 O0:a O1:b T O0:c L0 T", "T=1:b T=0:c "},
      {"a resubscription releases what was held", "H0 O0:a R T", "T=0:,1: "},
      {"an asked-for retained value enters the copy", "A0:r T", "T=0:r "},
      {"a restored value yields to a newer message", "O0:new S0:old T S0:old T", "T=0:new T=0:old "},
  };
  for (const Case& c : cases) EXPECT_EQ(RunScript(c.script), c.taken) << c.what;
}

TEST(IncomingQueue, CountsAndKeepsTheNewestOfOthersPublications) {
  IncomingQueue q(2, 4);
  std::string newest;
  EXPECT_FALSE(q.NewestOfOthers(0, newest));
  q.Publishing(0);
  q.Received(0, "own", true);  // an echo counts as no publication of others
  q.Received(0, "a", false);
  q.Retained(0, "r");  // nor does a retained value asked for
  q.Received(0, "b", false);
  q.Received(1, "c", false);
  EXPECT_EQ(q.Published(0), 2u);
  EXPECT_EQ(q.Published(1), 1u);
  ASSERT_TRUE(q.NewestOfOthers(0, newest));
  EXPECT_EQ(newest, "b");
  q.Received(0, "too long", false);  // beyond the limit: nothing to put back
  EXPECT_EQ(q.Published(0), 3u);
  EXPECT_FALSE(q.NewestOfOthers(0, newest));
  q.Resubscribing();  // counts go on; what was newest is read anew
  EXPECT_EQ(q.Published(0), 3u);
  EXPECT_FALSE(q.NewestOfOthers(1, newest));
}

TEST(IncomingQueue, WaitingCountsTopicsNotMessages) {
  IncomingQueue q(3, 100);
  for (int i = 0; i < 10000; ++i) q.Received(i % 3, std::to_string(i), false);
  EXPECT_EQ(q.Waiting(), 3u);
  std::vector<IncomingQueue::Message> taken;
  q.Take(taken);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].payload, "9999");
  EXPECT_EQ(q.Waiting(), 0u);
}

}  // namespace
}  // namespace tarvik::mqtt
