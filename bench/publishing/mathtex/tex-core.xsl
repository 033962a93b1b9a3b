<?xml version="1.0"?>
<!-- MathML presentation markup to TeX, in mode "tex". Each element's TeX is
     built as a string from its children's, through variables and
     concat(); operators come from a table in this module read with key()
     over document(''). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:mml="http://www.w3.org/1998/Math/MathML" xmlns:t="urn:bench:tex-table"
    exclude-result-prefixes="mml t">

  <xsl:include href="tex-escape.xsl"/>

  <xsl:key name="operator" match="t:op" use="@char"/>
  <xsl:key name="function-name" match="t:fn" use="@name"/>

  <t:table>
    <t:op char="&#x2264;" tex="\le "/>
    <t:op char="&#x2265;" tex="\ge "/>
    <t:op char="&#x00D7;" tex="\times "/>
    <t:op char="&#x2211;" tex="\sum "/>
    <t:op char="&#x222B;" tex="\int "/>
    <t:op char="&#x2192;" tex="\to "/>
    <t:op char="&#x2260;" tex="\ne "/>
    <t:op char="&lt;" tex="&lt;"/>
    <t:op char="=" tex="="/>
    <t:op char="+" tex="+"/>
    <t:op char="-" tex="-"/>
    <t:fn name="sin"/><t:fn name="cos"/><t:fn name="log"/><t:fn name="exp"/><t:fn name="tan"/>
    <t:fn name="alpha" greek="yes"/><t:fn name="beta" greek="yes"/><t:fn name="gamma" greek="yes"/>
  </t:table>

  <xsl:variable name="table-root" select="document('')"/>

  <xsl:template match="mml:math" mode="tex">
    <xsl:variable name="body">
      <xsl:call-template name="join-children">
        <xsl:with-param name="nodes" select="*"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:value-of select="normalize-space($body)"/>
  </xsl:template>

  <!-- The TeX of each node, concatenated by a recursion that carries what is
       built so far. -->
  <xsl:template name="join-children">
    <xsl:param name="nodes"/>
    <xsl:param name="i" select="1"/>
    <xsl:param name="built" select="''"/>
    <xsl:choose>
      <xsl:when test="$i &gt; count($nodes)">
        <xsl:value-of select="$built"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="one">
          <xsl:apply-templates select="$nodes[$i]" mode="tex"/>
        </xsl:variable>
        <xsl:call-template name="join-children">
          <xsl:with-param name="nodes" select="$nodes"/>
          <xsl:with-param name="i" select="$i + 1"/>
          <xsl:with-param name="built" select="concat($built, $one)"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="mml:mrow" mode="tex">
    <xsl:call-template name="join-children">
      <xsl:with-param name="nodes" select="*"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="mml:mi" mode="tex">
    <xsl:variable name="name" select="normalize-space(.)"/>
    <xsl:variable name="known">
      <xsl:for-each select="$table-root">
        <xsl:value-of select="key('function-name', $name)/@greek"/>
        <xsl:if test="key('function-name', $name)">|</xsl:if>
      </xsl:for-each>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$known != ''">
        <xsl:value-of select="concat('\', $name, ' ')"/>
      </xsl:when>
      <xsl:when test="string-length($name) &gt; 1">
        <xsl:text>\mathrm{</xsl:text>
        <xsl:call-template name="escape-tex">
          <xsl:with-param name="text" select="$name"/>
        </xsl:call-template>
        <xsl:text>}</xsl:text>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="escape-tex">
          <xsl:with-param name="text" select="$name"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="mml:mn" mode="tex">
    <xsl:value-of select="translate(normalize-space(.), ',', '.')"/>
  </xsl:template>

  <xsl:template match="mml:mo" mode="tex">
    <xsl:variable name="c" select="normalize-space(.)"/>
    <xsl:variable name="mapped">
      <xsl:for-each select="$table-root">
        <xsl:value-of select="key('operator', $c)/@tex"/>
      </xsl:for-each>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$mapped != ''"><xsl:value-of select="concat(' ', $mapped, ' ')"/></xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="escape-tex">
          <xsl:with-param name="text" select="$c"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="mml:mfrac" mode="tex">
    <xsl:variable name="top"><xsl:apply-templates select="*[1]" mode="tex"/></xsl:variable>
    <xsl:variable name="bottom"><xsl:apply-templates select="*[2]" mode="tex"/></xsl:variable>
    <xsl:value-of select="concat('\frac{', $top, '}{', $bottom, '}')"/>
  </xsl:template>

  <xsl:template match="mml:msup | mml:msub" mode="tex">
    <xsl:variable name="base"><xsl:apply-templates select="*[1]" mode="tex"/></xsl:variable>
    <xsl:variable name="script"><xsl:apply-templates select="*[2]" mode="tex"/></xsl:variable>
    <xsl:value-of select="concat('{', $base, '}', substring('^_', 1 + (local-name() = 'msub'), 1), '{', $script, '}')"/>
  </xsl:template>

  <xsl:template match="mml:msubsup" mode="tex">
    <xsl:variable name="base"><xsl:apply-templates select="*[1]" mode="tex"/></xsl:variable>
    <xsl:variable name="sub"><xsl:apply-templates select="*[2]" mode="tex"/></xsl:variable>
    <xsl:variable name="sup"><xsl:apply-templates select="*[3]" mode="tex"/></xsl:variable>
    <xsl:value-of select="concat('{', $base, '}_{', $sub, '}^{', $sup, '}')"/>
  </xsl:template>

  <xsl:template match="mml:msqrt" mode="tex">
    <xsl:variable name="inner">
      <xsl:call-template name="join-children">
        <xsl:with-param name="nodes" select="*"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:value-of select="concat('\sqrt{', $inner, '}')"/>
  </xsl:template>

  <xsl:template match="mml:mroot" mode="tex">
    <xsl:variable name="base"><xsl:apply-templates select="*[1]" mode="tex"/></xsl:variable>
    <xsl:variable name="index"><xsl:apply-templates select="*[2]" mode="tex"/></xsl:variable>
    <xsl:value-of select="concat('\sqrt[', $index, ']{', $base, '}')"/>
  </xsl:template>

  <xsl:template match="mml:mfenced" mode="tex">
    <xsl:variable name="separators" select="translate(concat(@separators, substring(',', 1 div not(@separators))), ' ', '')"/>
    <xsl:value-of select="concat('\left', @open, ' ')"/>
    <xsl:for-each select="*">
      <xsl:if test="position() &gt; 1">
        <xsl:value-of select="substring($separators, position() - 1, 1)"/>
        <xsl:if test="position() - 1 &gt; string-length($separators)">
          <xsl:value-of select="substring($separators, string-length($separators))"/>
        </xsl:if>
      </xsl:if>
      <xsl:apply-templates select="." mode="tex"/>
    </xsl:for-each>
    <xsl:value-of select="concat(' \right', @close)"/>
  </xsl:template>

  <xsl:template match="mml:mtable" mode="tex">
    <xsl:text>\begin{array}{</xsl:text>
    <xsl:call-template name="repeat-string">
      <xsl:with-param name="text" select="'c'"/>
      <xsl:with-param name="count" select="count(mml:mtr[1]/mml:mtd)"/>
    </xsl:call-template>
    <xsl:text>}</xsl:text>
    <xsl:for-each select="mml:mtr">
      <xsl:if test="position() &gt; 1"> \\ </xsl:if>
      <xsl:for-each select="mml:mtd">
        <xsl:if test="position() &gt; 1"> &amp; </xsl:if>
        <xsl:call-template name="join-children">
          <xsl:with-param name="nodes" select="*"/>
        </xsl:call-template>
      </xsl:for-each>
    </xsl:for-each>
    <xsl:text>\end{array}</xsl:text>
  </xsl:template>

  <xsl:template match="*" mode="tex">
    <xsl:call-template name="join-children">
      <xsl:with-param name="nodes" select="*"/>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
