"""What the AT-SPI readers of the real-window checks share: the walk over a program's accessible tree."""


def walk(node):
    """Every node under `node`, itself first, depth first; children that vanish meanwhile are skipped."""
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)
