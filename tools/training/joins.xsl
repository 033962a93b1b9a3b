<?xml version="1.0"?>
<!-- Queries over the catalogue: joins through keys, positional predicates,
     sibling axes, comparisons of node-sets, and a result built with
     xsl:element and xsl:attribute. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" indent="yes"/>
  <xsl:param name="limit" select="10"/>
  <xsl:key name="tag" match="record" use="tags/tag"/>
  <xsl:key name="id" match="record" use="@id"/>

  <xsl:template match="/catalog">
    <queries>
      <firsts>
        <xsl:for-each select="record[position() mod 50 = 1]">
          <xsl:element name="first">
            <xsl:attribute name="id"><xsl:value-of select="@id"/></xsl:attribute>
            <xsl:attribute name="next"><xsl:value-of select="following-sibling::record[1]/@id"/></xsl:attribute>
            <xsl:attribute name="same"><xsl:value-of select="count(following-sibling::record[@kind = current()/@kind][position() &lt;= 5])"/></xsl:attribute>
            <xsl:value-of select="key('id', concat('r', position() * 3))/name"/>
          </xsl:element>
        </xsl:for-each>
      </firsts>
      <tags>
        <xsl:for-each select="record/tags/tag[not(. = ../../preceding-sibling::record[position() &lt;= 30]/tags/tag)]">
          <tag name="{.}" records="{count(key('tag', .))}"
               best="{key('tag', .)[not(score &lt; key('tag', current())/score)][1]/@id}"/>
        </xsl:for-each>
      </tags>
      <last><xsl:copy-of select="record[last()]"/></last>
      <top>
        <xsl:apply-templates select="record[score &gt; 990][position() &lt;= $limit]"/>
      </top>
      <xsl:if test="record[@kind = 'k3'] = record[@kind = 'k4']">
        <equal/>
      </xsl:if>
    </queries>
  </xsl:template>

  <xsl:template match="record">
    <xsl:copy>
      <xsl:copy-of select="@id|@kind"/>
      <xsl:value-of select="sum(preceding-sibling::record[position() &lt;= 3]/score)"/>
    </xsl:copy>
  </xsl:template>
</xsl:stylesheet>
