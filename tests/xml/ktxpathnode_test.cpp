// The XPath view node: kind mapping, names and values, placement rules,
// document-order steps, namespace nodes, copies and shared prefix maps.
#include "xml/ktxpathnode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ktallocationcount.h"
#include "platform/ktutf8.h"
#include "xml/ktxnode.h"

namespace {

// Sets a name or value only when one is given; a null argument leaves the new document node
// without one, as the element-less rows of the kind table need.
std::unique_ptr<KTXNode> Make(int kind, const char16_t* name = nullptr, const char16_t* value = nullptr) {
  auto node = CreateXNode(kind);
  if (name) node->SetName(name);
  if (value) node->SetValue(value);
  return node;
}

// Converts to UTF-8 so that EXPECT_EQ compares std::string values and prints them readably when a
// check fails.
std::string U8(const char16_t* s) { return KTUtf16ToUtf8(s); }

// The view wraps no document node, so its kind comes from the second argument; used where a test
// needs only the tree's shape and rules.
std::unique_ptr<KTXPathNode> View(int kind) { return std::make_unique<KTXPathNode>(nullptr, kind); }

TEST(XPathNodeKind, MappedFromDocumentNodes) {
  // Each row wraps a document node of kind xkind, named by name where one is given, and expects
  // the view kind in expected.
  struct Case {
    int xkind;
    const char16_t* name;
    int expected;
  } cases[] = {
      {kXmlDocument, nullptr, kXPathRoot},      {kXmlEntity, nullptr, kXPathRoot},
      {kDtdDocument, nullptr, kXPathRoot},      {kXmlTag, nullptr, kXPathXmlDecl},
      {kElement, u"e", kXPathElement},          {kAttribute, u"a", kXPathAttribute},
      {kAttribute, u"xmlns", kXPathNamespace},  {kAttribute, u"xmlns:p", kXPathNamespace},
      {kAttribute, u"xmlnsx", kXPathAttribute}, {kAttribute, u"p:xmlns", kXPathAttribute},
      {kAttribute, u"XMLNS", kXPathAttribute},  {kText, nullptr, kXPathText},
      {kCData, nullptr, kXPathCData},           {kComment, nullptr, kXPathComment},
      {kProcessingInstruction, u"pi", kXPathPI}, {kDoctype, u"d", kXPathDoctype},
      {kDoctypeExternalId, u"SYSTEM", kXPathDoctypeExternalId}, {kDoctypeElement, nullptr, kXPathDoctypeElement},
      {kDoctypeAttlist, nullptr, kXPathDoctypeAttlist},         {kDoctypeEntity, u"e", kXPathDoctypeEntity},
      {kDoctypeNotation, u"n", kXPathDoctypeNotation},
  };
  // The view's kind follows the node's name as well as its kind: only "xmlns" and names starting
  // "xmlns:" become namespace nodes, so "xmlnsx", "p:xmlns" and the upper-case "XMLNS" stay
  // attributes.
  for (const Case& c : cases) {
    auto node = Make(c.xkind, c.name);
    auto viewOwned = std::make_unique<KTXPathNode>(node.get());
    KTXPathNode& view = *viewOwned;
    EXPECT_EQ(view.GetKind(), c.expected) << "kind " << c.xkind << " " << (c.name ? U8(c.name) : "");
    // A view just made from a node has no place yet: position and document number both read -1
    // until something numbers it.
    EXPECT_EQ(view.GetPosition(), -1);
    EXPECT_EQ(view.GetDocumentNumber(), -1);
  }
  auto explicitKindOwned = std::make_unique<KTXPathNode>(nullptr, kXPathComment);
  KTXPathNode& explicitKind = *explicitKindOwned;
  EXPECT_EQ(explicitKind.GetKind(), kXPathComment);
}

TEST(XPathNode, NamesAndValues) {
  auto text = Make(kText, nullptr, u"hello");
  auto tvOwned = std::make_unique<KTXPathNode>(text.get());
  KTXPathNode& tv = *tvOwned;
  EXPECT_EQ(U8(tv.GetName()), "");  // text, comment and root views have no name
  EXPECT_EQ(U8(tv.GetValue()), "hello");
  tv.SetValue(u"own");
  EXPECT_EQ(U8(tv.GetValue()), "own");
  // Setting a null value drops the view's own value, so the wrapped text's "hello" shows again
  // rather than an empty string.
  tv.SetValue(nullptr);
  EXPECT_EQ(U8(tv.GetValue()), "hello");
  tv.SetName(u"t");
  EXPECT_EQ(U8(tv.GetName()), "t");

  auto element = Make(kElement, u"p:e");
  auto evOwned = std::make_unique<KTXPathNode>(element.get());
  KTXPathNode& ev = *evOwned;
  EXPECT_EQ(U8(ev.GetName()), "p:e");
  ev.SetName(u"other");
  EXPECT_EQ(U8(ev.GetName()), "other");
  // An own name and an own value are held together and apart: clearing one
  // leaves the other, and a copy takes both.
  tv.AppendValue(u" world");
  // AppendValue extends the value the view shows: "hello" plus " world" gives "hello world", and
  // that result is held as the view's own value.
  EXPECT_EQ(U8(tv.GetValue()), "hello world");
  tv.SetName(nullptr);
  EXPECT_EQ(U8(tv.GetName()), "");
  EXPECT_EQ(U8(tv.GetValue()), "hello world");
  ev.SetValue(u"v");
  // The copy takes ev's own name "other" and own value "v"; the checks below show later changes to
  // ev do not reach it.
  auto copyOwned = std::make_unique<KTXPathNode>(ev, false, nullptr);
  KTXPathNode& copy = *copyOwned;
  EXPECT_EQ(U8(copy.GetName()), "other");
  EXPECT_EQ(U8(copy.GetValue()), "v");
  // Clearing the own name brings back the wrapped element's "p:e" while the own value "v" stays,
  // which is the "held apart" rule above.
  ev.SetName(nullptr);
  EXPECT_EQ(U8(ev.GetName()), "p:e");
  EXPECT_EQ(U8(ev.GetValue()), "v");
  EXPECT_EQ(U8(copy.GetName()), "other");
  auto bareOwned = std::make_unique<KTXPathNode>(nullptr, kXPathElement);
  KTXPathNode& bare = *bareOwned;
  EXPECT_EQ(U8(bare.GetName()), "");
  // A view with neither a node nor own strings reads empty strings for both name and value.
  EXPECT_EQ(U8(bare.GetValue()), "");
}

TEST(XPathNode, PlacementRules) {
  // A refused placement says which kind of node went under which, and keeps
  // the node it went under as its place.
  struct Case {
    int parent;
    // Kinds appended to the parent before the child under test, to set up what the child must
    // follow.
    std::vector<int> before;
    int child;
    const char16_t* refusal;  // null: allowed
  } cases[] = {
      {kXPathElement, {}, kXPathAttribute, nullptr},
      {kXPathElement, {kXPathAttribute, kXPathNamespace}, kXPathAttribute, nullptr},
      {kXPathElement, {kXPathText}, kXPathAttribute,
       u"an attribute node was added to an element node after its other children"},
      {kXPathElement, {kXPathElement}, kXPathNamespace,
       u"a namespace node was added to an element node after its other children"},
      {kXPathRoot, {}, kXPathAttribute, u"an attribute node was added to a document node, which is not an element"},
      {kXPathRoot, {}, kXPathNamespace, nullptr},
      {kXPathAttribute, {}, kXPathText, nullptr},
      {kXPathAttribute, {}, kXPathElement, u"an element node was added to an attribute node, which holds only text"},
      {kXPathNamespace, {}, kXPathAttribute, u"an attribute node was added to a namespace node, which holds only text"},
      {kXPathNamespace, {}, kXPathText, nullptr},
  };
  for (const Case& c : cases) {
    auto parent = View(c.parent);
    // Row 2 shows attribute and namespace children may follow each other; row 3 shows an attribute
    // after a text child is refused.
    for (int k : c.before) parent->AppendChild(View(k));
    bool thrown = false;
    try {
      parent->AppendChild(View(c.child));
    } catch (const KTXTreeException& e) {
      thrown = true;
      EXPECT_EQ(e.GetCode(), KTXTreeException::kPlacementViolation);
      EXPECT_EQ(e.GetCategory(), KTErrorCategory::kTree);
      // Only runs when a refusal was thrown; a null expected text becomes an empty string so the
      // comparison still compiles.
      EXPECT_EQ(e.GetText(), c.refusal ? c.refusal : u"") << "parent " << c.parent << " child " << c.child;
      EXPECT_EQ(e.GetPlace().node, parent.get());
    }
    EXPECT_EQ(thrown, c.refusal != nullptr) << "parent " << c.parent << " child " << c.child;
    // A refused child is not kept: in row 3 the count stays at 1, the single text appended before
    // it.
    EXPECT_EQ(parent->GetChildCount(), static_cast<int>(c.before.size()) + (c.refusal ? 0 : 1));
  }
  // Inserting content in front of an attribute breaks the order as well.
  auto e = View(kXPathElement);
  e->AppendChild(View(kXPathAttribute));
  try {
    // Index 0 would put the text ahead of the element's attribute, which breaks the same order as
    // appending an attribute late.
    e->InsertChild(0, View(kXPathText));
    ADD_FAILURE() << "a text before an attribute was taken";
  } catch (const KTXTreeException& error) {
    EXPECT_EQ(error.GetText(), u"a text node was put before the attribute and namespace nodes of an element node");
    EXPECT_EQ(error.GetPlace().node, e.get());
  }
}

TEST(XPathNode, LeafRefusesChildrenAndMaps) {
  struct Case {
    const char* what;
    std::function<void(KTXPathNode&)> change;
    const char16_t* refusal;
  } cases[] = {
      {"append", [](KTXPathNode& n) { n.AppendChild(View(kXPathText)); },
       u"a text node was added to an attribute node made without room for children"},
      {"insert", [](KTXPathNode& n) { n.InsertChild(0, View(kXPathComment)); },
       u"a comment was added to an attribute node made without room for children"},
      {"maps", [](KTXPathNode& n) { n.SetMaps(std::make_shared<KTPrefixMap>(), nullptr); },
       u"namespace declarations were given to an attribute node made without room for them"},
  };
  for (const Case& c : cases) {
    // NewLeaf makes a node without room for children or prefix maps, so all three changes below
    // are refused.
    auto leaf = KTXPathNode::NewLeaf(kXPathAttribute);
    try {
      c.change(*leaf);
      ADD_FAILURE() << c.what << ": the leaf took it";
    } catch (const KTXTreeException& e) {
      // The refusal names the kind of node offered: a text for append, a comment for insert, and
      // declarations for the maps.
      EXPECT_EQ(e.GetText(), c.refusal) << c.what;
      EXPECT_EQ(e.GetPlace().node, leaf.get()) << c.what;
    }
    // After each refusal the leaf still has no children.
    EXPECT_EQ(leaf->GetChildCount(), 0) << c.what;
  }
}

TEST(XPathNode, DocumentOrderSteps) {
  // root(e1(a, t1), e2(t2))
  auto root = View(kXPathRoot);
  // Only the root is given a number, yet t2 reports 4 two levels down.
  root->SetDocumentNumber(4);
  KTXPathNode* e1 = root->AppendChild(View(kXPathElement));
  KTXPathNode* a = e1->AppendChild(View(kXPathAttribute));
  KTXPathNode* t1 = e1->AppendChild(View(kXPathText));
  KTXPathNode* e2 = root->AppendChild(View(kXPathElement));
  KTXPathNode* t2 = e2->AppendChild(View(kXPathText));
  EXPECT_EQ(t2->GetDocumentNumber(), 4);

  std::vector<KTXPathNode*> forward;
  // Forward order puts each node before its children and an element's attribute before its text;
  // the step returns null after t2, which ends the loop.
  for (KTXPathNode* n = root.get(); n; n = n->NextInDocumentOrder(true)) forward.push_back(n);
  EXPECT_EQ(forward, (std::vector<KTXPathNode*>{root.get(), e1, a, t1, e2, t2}));
  std::vector<KTXPathNode*> backward;
  // Walking backward from t2 visits exactly the reverse of the forward walk and ends at the root.
  for (KTXPathNode* n = t2; n; n = n->NextInDocumentOrder(false)) backward.push_back(n);
  EXPECT_EQ(backward, (std::vector<KTXPathNode*>{t2, e2, t1, a, e1, root.get()}));
  EXPECT_EQ(e1->GetNextSibling(), e2);
  EXPECT_EQ(e2->GetPreviousSibling(), e1);
  // The root has no text child, so the answer is its child count, 2; e1's children are a then t1,
  // so its first text is at index 1.
  EXPECT_EQ(root->FirstChildOfKind(kXPathText), 2);
  EXPECT_EQ(e1->FirstChildOfKind(kXPathText), 1);
}

TEST(XPathNode, NamespaceNodesAndMapSharing) {
  KTString xmlUri(u"http://www.w3.org/XML/1998/namespace"), a(u"urn:a"), empty;
  auto map = std::make_shared<KTPrefixMap>();
  (*map)[KTString(u"xml")] = &xmlUri;
  (*map)[KTString(u"")] = &a;
  (*map)[KTString(u"u")] = nullptr;   // undeclared: no node
  (*map)[KTString(u"v")] = &empty;    // empty: no node
  // The attribute map starts as a copy, so erasing from it leaves the element map with all four
  // entries.
  auto attrMap = std::make_shared<KTPrefixMap>(*map);
  attrMap->erase(KTString());

  auto root = View(kXPathRoot);
  KTXPathNode* outer = root->AppendChild(View(kXPathElement));
  outer->SetMaps(map, attrMap);
  // The test's own shared pointers also refer to both maps, so the node does not hold them alone.
  EXPECT_FALSE(outer->HoldsMapsAlone());  // the test's own refs hold them too
  KTXPathNode* inner = outer->AppendChild(View(kXPathElement));
  // The inner element takes its parent's maps instead of its own, so OwnsMaps is false for inner
  // but true for outer.
  inner->SetMaps(outer->InheritedElementMap(), outer->InheritedAttributeMap());
  KTXPathNode* attribute = inner->InsertChild(0, View(kXPathAttribute));
  EXPECT_FALSE(inner->OwnsMaps());
  EXPECT_TRUE(outer->OwnsMaps());
  EXPECT_EQ(inner->OwnElementMap(), map);
  EXPECT_EQ(inner->OwnAttributeMap(), attrMap);
  // The attribute holds no map, yet it still resolves through its element's attribute map, as the
  // checks at 231 show.
  EXPECT_EQ(attribute->OwnElementMap(), nullptr);
  // Maps that one node alone holds may take a binding in place; maps that
  // a child shares may not, though no one else holds the map objects.
  auto alone = View(kXPathElement);
  alone->SetMaps(std::make_shared<KTPrefixMap>(), std::make_shared<KTPrefixMap>());
  EXPECT_TRUE(alone->HoldsMapsAlone());
  KTXPathNode* sharing = alone->AppendChild(View(kXPathElement));
  sharing->SetMaps(alone->InheritedElementMap(), alone->InheritedAttributeMap());
  // After a child shares the maps, neither node holds them alone, though no outside pointer refers
  // to them.
  EXPECT_FALSE(alone->HoldsMapsAlone());
  EXPECT_FALSE(sharing->HoldsMapsAlone());
  EXPECT_EQ(inner->GetElementNamespaceMap(), map.get());
  EXPECT_EQ(attribute->GetElementNamespaceMap(), attrMap.get());  // attributes resolve without the default
  EXPECT_EQ(KTXPathNode::GetNodeNamespaceMap(attribute), attrMap.get());

  const auto* nodes = inner->GetNamespaceNodes();
  ASSERT_NE(nodes, nullptr);
  // Four prefixes are mapped but only two nodes are made, because the null entry for u and the
  // empty one for v give none.
  ASSERT_EQ(nodes->size(), 2u);
  // xml first, then by prefix: the order the axis walks and sorting uses.
  EXPECT_EQ(U8((*nodes)[1]->GetName()), "");
  EXPECT_EQ(U8((*nodes)[1]->GetValue()), "urn:a");
  EXPECT_EQ(U8((*nodes)[0]->GetName()), "xml");
  EXPECT_EQ((*nodes)[0]->GetKind(), kXPathNamespace);
  // A namespace node has the element as its parent but is not numbered, so its position stays -1.
  EXPECT_EQ((*nodes)[0]->GetParent(), inner);
  EXPECT_EQ((*nodes)[0]->GetPosition(), -1);
  // NamespaceNodeRank returns a node's index in that list: 0 for xml, 1 for the default namespace.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(inner->NamespaceNodeRank((*nodes)[i].get()), i);
  EXPECT_EQ(inner->GetNamespaceNodes(), nodes);  // built once
  // An attribute has no namespace list at all, so the call returns null rather than an empty list.
  EXPECT_EQ(attribute->GetNamespaceNodes(), nullptr);

  // Deleting the child that shares the maps leaves them with the parent.
  root->GetChild(0)->RemoveChild(0).reset();
  map.reset();
  attrMap.reset();
  ASSERT_NE(outer->GetElementNamespaceMap(), nullptr);
  EXPECT_EQ(outer->GetElementNamespaceMap()->size(), 4u);
}

// The child list keeps document order and the sibling indexes through
// inserts at any place, removals and growth past its capacity.
TEST(XPathNode, ChildListKeepsOrderThroughInsertsAndRemovals) {
  auto root = View(kXPathElement);
  auto text = [](int n) {
    auto node = View(kXPathText);
    node->SetValue(KTUtf8ToUtf16(std::to_string(n)).c_str());
    return node;
  };
  // Besides listing the values, this checks that each child's index and parent agree with where it
  // sits.
  auto order = [&]() {
    std::string out;
    int index = 0;
    for (const auto& child : root->Children()) {
      EXPECT_EQ(child->GetIndexInParent(), index++);
      EXPECT_EQ(child->GetParent(), root.get());
      out += U8(child->GetValue()) + " ";
    }
    return out;
  };
  // The loop appends 0 2 4 6 8; the inserts below add -1 at the front, 1 after 0, and 9 at index
  // count, which is the same as appending.
  for (int i = 0; i < 5; ++i) root->AppendChild(text(i * 2));
  root->InsertChild(0, text(-1));
  root->InsertChild(2, text(1));
  root->InsertChild(root->GetChildCount(), text(9));
  EXPECT_EQ(order(), "-1 0 1 2 4 6 8 9 ");
  // Index 3 holds "2"; the removed node gets a null parent and later siblings move down one index.
  std::unique_ptr<KTXPathNode> removed = root->RemoveChild(3);
  EXPECT_EQ(U8(removed->GetValue()), "2");
  EXPECT_EQ(removed->GetParent(), nullptr);
  EXPECT_EQ(order(), "-1 0 1 4 6 8 9 ");
  EXPECT_EQ(root->GetChild(2)->GetNextSibling(), root->GetChild(3));
  // ReleaseChildren moves all seven out and leaves the root empty; appending one back re-parents
  // it at index 0.
  KTXPathNode::ChildList all = root->ReleaseChildren();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(U8(all.back()->GetValue()), "9");
  EXPECT_EQ(root->GetChildCount(), 0);
  EXPECT_TRUE(root->Children().empty());
  root->AppendChild(std::move(all[0]));
  EXPECT_EQ(order(), "-1 ");

  // A lone child is kept in place; a second one moves both to an array.
  auto single = View(kXPathElement);
  single->AppendChild(text(7));
  // Inserting in front of the lone child moves both into an array, and "7" moves from index 0 to
  // 1.
  single->InsertChild(0, text(6));
  EXPECT_EQ(U8(single->GetChild(0)->GetValue()), "6");
  EXPECT_EQ(U8(single->GetChild(1)->GetValue()), "7");
  EXPECT_EQ(single->GetChild(1)->GetIndexInParent(), 1);
  single->RemoveChild(0).reset();
  KTXPathNode::ChildList one = single->ReleaseChildren();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(U8(one[0]->GetValue()), "7");
  auto lone = View(kXPathElement);
  KTXPathNode* child = lone->AppendChild(View(kXPathElement));
  child->AppendChild(text(2));  // freed with lone, each list holding one child in place
  EXPECT_EQ(lone->Children().front().get(), child);
  EXPECT_EQ(lone->Children().back().get(), child);

  // Removing a lone child empties the list; reserved places hold no child.
  std::unique_ptr<KTXPathNode> taken = lone->RemoveChild(0);
  EXPECT_EQ(taken.get(), child);
  EXPECT_EQ(lone->GetChildCount(), 0);
  EXPECT_TRUE(lone->Children().empty());
  // Reserving room adds no children: the count stays 0 until something is appended.
  lone->ReserveChildren(3);
  EXPECT_EQ(lone->GetChildCount(), 0);
  lone->AppendChild(text(3));
  // The taken child goes back in front of "3", so it is at index 0 and "3" at index 1.
  lone->InsertChild(0, std::move(taken));
  EXPECT_EQ(lone->GetChildCount(), 2);
  EXPECT_EQ(lone->GetChild(0), child);
  EXPECT_EQ(U8(lone->GetChild(1)->GetValue()), "3");
  lone->RemoveChild(1).reset();
  lone->RemoveChild(0).reset();
  EXPECT_TRUE(lone->Children().empty());
  lone->ReserveChildren(1);
  lone->AppendChild(text(4));
  EXPECT_EQ(lone->GetChildCount(), 1);
  EXPECT_EQ(U8(lone->Children().front()->GetValue()), "4");
}

TEST(XPathNode, CopiesKeepStructureAndRules) {
  auto text = Make(kText, nullptr, u"wrapped");
  auto root = View(kXPathRoot);
  KTXPathNode* e = root->AppendChild(View(kXPathElement));
  auto map = std::make_shared<KTPrefixMap>();
  // One map object serves as both the element and attribute map of e, and inner is given the same
  // object.
  e->SetMaps(map, map);
  e->SetName(u"e");
  KTXPathNode* inner = e->AppendChild(View(kXPathElement));
  inner->SetMaps(map, map);
  inner->AppendChild(std::make_unique<KTXPathNode>(text.get()));

  // Copying e brings its child along with it, and the wrapped text at the bottom of that subtree
  // as well.
  auto copyOwned = std::make_unique<KTXPathNode>(*e, true, nullptr);
  KTXPathNode& copy = *copyOwned;
  EXPECT_EQ(copy.GetPosition(), 0);
  EXPECT_EQ(U8(copy.GetName()), "e");
  ASSERT_EQ(copy.GetChildCount(), 1);
  KTXPathNode* innerCopy = copy.GetChild(0);
  EXPECT_EQ(innerCopy->GetParent(), &copy);
  // The copy gets map objects of its own, yet its child shares them, so parent-child sharing
  // survives the copy.
  EXPECT_NE(copy.InheritedElementMap(), map);              // own copies
  EXPECT_EQ(innerCopy->InheritedElementMap(), copy.InheritedElementMap());  // sharing kept
  EXPECT_EQ(U8(innerCopy->GetChild(0)->GetValue()), "wrapped");

}

TEST(XPathNode, DeepTreesAreFreedWithoutRecursion) {
  auto root = View(kXPathRoot);
  KTXPathNode* n = root.get();
  // AppendChild returns the child it placed, so n steps one level down on every turn, making a
  // chain 200,000 elements deep.
  for (int i = 0; i < 200000; ++i) n = n->AppendChild(View(kXPathElement));
  root.reset();  // would overflow the stack if freed recursively
  SUCCEED();
}

// Freeing runs while an out-of-memory error unwinds too: it may not allocate
// (an allocation that fails there ends the process). Shapes: a long chain, a
// wide node, a chain under a wide node's middle child, children with and
// without children of their own.
TEST(XPathNode, TreesAreFreedWithoutAllocating) {
  auto root = View(kXPathRoot);
  KTXPathNode* chain = root->AppendChild(View(kXPathElement));
  for (int i = 0; i < 50000; ++i) chain = chain->AppendChild(View(kXPathElement));
  KTXPathNode* wide = root->AppendChild(View(kXPathElement));
  // Children are given zero, one, two or three children of their own: multiples of 3 get a text,
  // multiples of 7 get an element and a comment, and multiples of 21 get all three.
  for (int i = 0; i < 1000; ++i) {
    KTXPathNode* child = wide->AppendChild(View(kXPathElement));
    if (i % 3 == 0) child->AppendChild(View(kXPathText));
    if (i % 7 == 0) {
      child->AppendChild(View(kXPathElement))->AppendChild(View(kXPathText));
      child->AppendChild(View(kXPathComment));
    }
  }
  // Child 500 is a multiple of neither 3 nor 7, so it starts empty and then gets a chain 1,000
  // elements long.
  KTXPathNode* middle = wide->GetChild(500);
  for (int i = 0; i < 1000; ++i) middle = middle->AppendChild(View(kXPathElement));
  root->AppendChild(View(kXPathText));
  // The counter starts just before the reset, so only allocations made while freeing are counted,
  // and there must be none.
  KTAllocationCounter counter;
  root.reset();
  EXPECT_EQ(counter.Count(), 0u);
}

}  // namespace
